// An in-memory model of a record file's bytes, shared by the record-file
// tests and the fuzz target: what the file must hold after each operation.
// A piece shorter than a record at the end counts as no record; an append
// or insert drops it first, as the record file does.
#ifndef RENVOLA_TESTS_SUPPORT_RECORD_MODEL_H_
#define RENVOLA_TESTS_SUPPORT_RECORD_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace renvola::testing {

class RecordModel {
 public:
  // REQUIRES: rec_size > 0.
  explicit RecordModel(uint16_t rec_size, std::string bytes = "")
      : rec_size_(rec_size), bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  int32_t Count() const {
    return static_cast<int32_t>(bytes_.size() / rec_size_);
  }
  // REQUIRES: 0 <= n < Count().
  std::string Record(int32_t n) const {
    return bytes_.substr(Offset(n), rec_size_);
  }
  // REQUIRES: 0 <= n < Count().
  void Write(int32_t n, const std::string& record) {
    bytes_.replace(Offset(n), rec_size_, record);
  }
  // Returns the new record's number.
  int32_t Append(const std::string& record) {
    const int32_t n = Count();
    bytes_.resize(Offset(n));
    bytes_ += record;
    return n;
  }
  // Inserts before record n, or appends when n >= Count(); returns the new
  // record's number. REQUIRES: n >= 0.
  int32_t Insert(int32_t n, const std::string& record) {
    const int32_t count = Count();
    if (n >= count) return Append(record);
    bytes_.resize(Offset(count));
    bytes_.insert(Offset(n), record);
    return n;
  }
  // REQUIRES: 0 <= n < Count().
  void Delete(int32_t n) {
    const int32_t count = Count();
    bytes_.erase(Offset(n), rec_size_);
    bytes_.resize(Offset(count - 1));
  }
  // Cuts the file at byte position.
  void TruncateAt(std::size_t position) { bytes_.resize(position); }

 private:
  std::size_t Offset(int32_t n) const {
    return static_cast<std::size_t>(n) * rec_size_;
  }

  uint16_t rec_size_;
  std::string bytes_;
};

}  // namespace renvola::testing

#endif  // RENVOLA_TESTS_SUPPORT_RECORD_MODEL_H_
