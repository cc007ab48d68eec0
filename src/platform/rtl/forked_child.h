// The runtime in the child of a fork that starts no other program: what
// the parent took (a lock, a node) stays the parent's. The child drops the
// exit chain it inherited without running it, so the library's exit steps
// do nothing in it; handlers it links after the fork run at its end as
// usual. Private to the library.
#ifndef RENVOLA_PLATFORM_RTL_FORKED_CHILD_H_
#define RENVOLA_PLATFORM_RTL_FORKED_CHILD_H_

namespace renvola::rtl {

// Sets the step that runs in such a child before the chain is dropped (the
// node identity's, which closes its inherited descriptors without letting
// go of their locks); nullptr: none. It runs inside fork(), so it must not
// wait for anything another thread of the parent may have held.
void SetForkedChildHook(void (*hook)());

}  // namespace renvola::rtl

#endif  // RENVOLA_PLATFORM_RTL_FORKED_CHILD_H_
