// The start and the end of a face session, shared by the face and the
// 2.0 face kept beside it (which cannot see each other's types).
#ifndef RENVOLA_ADDON_FACE_START_H_
#define RENVOLA_ADDON_FACE_START_H_

namespace renvola::addon {

// The start-up of a face session: the runtime with the face's signals
// (route_termination: noted for rtl::PendingTermination(), and the session
// ends by them; otherwise each ends the process at once, a claimed node
// given back first), then every unit.
void StartFace(bool route_termination);

// The end of a face session: runs the exit chain, then ends the process by
// a routed termination signal that is pending.
void EndFace();

}  // namespace renvola::addon

#endif  // RENVOLA_ADDON_FACE_START_H_
