// The loader of the Java Access Bridge: the only module that touches the
// bridge library directly.
//
// Process-wide state (the module handle, `theAccessBridgeInitializedFlag`
// and a table of 96 function pointers in load order) is written only by
// initializeAccessBridge / initializeAccessBridgeFrom and
// shutdownAccessBridge, which LoadedBridge (wrapper/access/loaded_bridge.h)
// calls on the runtime's pump thread. The 95
// wrappers (the entry point's name with its first letter in upper case, e.g.
// IsJavaWindow) may be called from any thread at any time: while the flag is
// TRUE they call through the table with their arguments unchanged; otherwise
// they call nothing and return their entry point's default (-1 for counts and
// indexes, nothing for releaseJavaObject and the set...FP and selection
// mutators, 0 for all others).
//
// Once every entry point is resolved and Windows_run has returned, the loader
// lends the module's corvane* window exports to the platform layer
// (platform::attach_window_functions), so that on Linux the window functions
// are answered by the same library; the unloader takes them back before
// freeing the library.
#ifndef CORVANE_BRIDGE_LOADER_H_
#define CORVANE_BRIDGE_LOADER_H_

#include <string>
#include <vector>

#include "bridge/jab_api.h"

namespace jabapi {

// The names under which initializeAccessBridge looks for the bridge library,
// in order: {"WINDOWSACCESSBRIDGE-64"} on Windows; on Linux
// {<exe dir>/libcorvane-bridge.so, <exe dir>/../lib/corvane/libcorvane-bridge.so,
//  "libcorvane-bridge.so"}.
std::vector<std::string> bridge_library_candidates();

// Loads the platform's bridge library: WINDOWSACCESSBRIDGE-64 on Windows; on
// Linux libcorvane-bridge.so beside the executable, then in
// <exe dir>/../lib/corvane/, then by the dynamic loader's search path.
// TRUE when the bridge is ready for calls.
BOOL initializeAccessBridge();

// Loads the bridge library at `path` (tests load the fake bridge this way).
BOOL initializeAccessBridgeFrom(const char* path);

// Marks the bridge not ready and frees the library. FALSE when no library
// had been loaded, else TRUE (also when freeing fails).
BOOL shutdownAccessBridge();

// TRUE while the bridge is ready for calls.
BOOL isAccessBridgeInitialized();

// The bridge's optional corvaneGetSubtree export (jab_api.h), looked up when
// the library is loaded: TRUE while the bridge is ready and has it.
BOOL hasCorvaneGetSubtree();
// Calls corvaneGetSubtree; -1 without it (nothing is reported then).
jint CorvaneGetSubtree(VmId vm, JOBJECT64 parent, jint first, jint count, jint max_children, jint max_nodes,
                       CorvaneSubtreeProc proc, void* user);

// Calls the bridge's optional corvaneSetKeyPressedFP export (jab_api.h);
// FALSE when the bridge is not ready or has none.
BOOL CorvaneSetKeyPressedFP(CorvaneKeyPressedFP fp);

// The bridge's optional corvaneSameObjects export (jab_api.h): TRUE while
// the bridge is ready and has it.
BOOL hasCorvaneSameObjects();
// Calls corvaneSameObjects; FALSE without it (nothing is written then).
BOOL CorvaneSameObjects(VmId vm, const JOBJECT64* first, const JOBJECT64* second, jint count, std::uint8_t* same);
// The bridge's optional corvaneGetSubtrees export (jab_api.h): TRUE while the
// bridge is ready and has it; the call answers -1 without it.
BOOL hasCorvaneGetSubtrees();
jint CorvaneGetSubtrees(VmId vm, const JOBJECT64* parents, const jint* counts, jint n, jint max_children,
                        jint max_nodes, CorvaneSubtreeProc proc, void* user);

// The bridge's optional corvaneVmState and corvaneWindowVmState exports
// (jab_api.h): whether a JVM answers, as the bridge's own record says
// (kCorvaneVm*), or -1 without the export (the Windows bridge keeps no such
// record: the caller finds out by a call of its own). Never waits for the JVM.
jint CorvaneVmState(VmId vm);
jint CorvaneWindowVmState(JabHwnd window);

// Releases `count` references of one JVM: in one call of the bridge's optional
// corvaneReleaseJavaObjects export (jab_api.h) when it has one, else one
// ReleaseJavaObject each. References 0 are passed over.
void ReleaseJavaObjects(VmId vm, const JOBJECT64* objects, jint count);

#define CORVANE_DECLARE_JAB_WRAPPER(entry, Wrapper, Ret, params, args, default_value) Ret Wrapper params;
CORVANE_JAB_ENTRY_POINTS(CORVANE_DECLARE_JAB_WRAPPER)
#undef CORVANE_DECLARE_JAB_WRAPPER

}  // namespace jabapi

#endif  // CORVANE_BRIDGE_LOADER_H_
