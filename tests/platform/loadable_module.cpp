// A shared library the module tests load through LoadLibraryW, as the component loads its
// client library: a name, an ordinal and a DllMain that counts its calls.
extern "C" {

static int g_attached = 0;
static int g_detached = 0;

__attribute__((visibility("default"))) int HvModuleAnswer() { return 42; }
__attribute__((visibility("default"))) int hv_ordinal_3() { return 3; }
__attribute__((visibility("default"))) int HvModuleAttachCount() { return g_attached - g_detached; }

__attribute__((visibility("default"))) int DllMain(void*, unsigned reason, void*) {
  if (reason == 1) ++g_attached;
  if (reason == 0) ++g_detached;
  return 1;
}
}
