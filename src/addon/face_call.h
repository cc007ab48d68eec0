// One call of the face: the units' status reset, the call's wait limit put
// in force over the retry policy's settings, and the outcome gathered with
// the description of the last ERROR.LOG entry the call wrote.
#ifndef RENVOLA_ADDON_FACE_CALL_H_
#define RENVOLA_ADDON_FACE_CALL_H_

#include <cstdint>

#include <renvola/addon/result.h>
#include <renvola/addon/session.h>

namespace renvola::addon {

// The retries a wait limit allows under the retry policy's settings in
// force (session.h, WaitLimit); at most 65535.
uint16_t RetriesWithin(WaitLimit limit);

// Puts limit in force for the waits that follow: RetryCount 0, RetryLimit
// RetriesWithin(limit), and IsamLockTimeout cut to the limit when the
// limit is shorter.
void PutWaitLimitInForce(WaitLimit limit);

// The session's limit; set by Session::Start.
WaitLimit SessionWaitLimit();
void SetSessionWaitLimit(WaitLimit limit);

// Lives for one call of the face. Construction resets IoStatus and puts
// limit in force; destruction puts RetryLimit, RetryCount and
// IsamLockTimeout back as they were, so the units' API keeps its own
// count and limit.
class FaceCall {
 public:
  explicit FaceCall(WaitLimit limit);
  ~FaceCall();
  FaceCall(const FaceCall&) = delete;
  FaceCall& operator=(const FaceCall&) = delete;

  // code (0: success) with the description of the newest ERROR.LOG entry
  // written since the call began, or none when it wrote none.
  Status Outcome(uint16_t code) const;
  // The outcome the units' last step left in IoOK and IoStatus.
  Status UnitsOutcome() const;

 private:
  uint16_t retry_limit_;
  uint16_t retry_count_;
  uint16_t lock_timeout_;
  uint32_t entries_;
};

}  // namespace renvola::addon

#endif  // RENVOLA_ADDON_FACE_CALL_H_
