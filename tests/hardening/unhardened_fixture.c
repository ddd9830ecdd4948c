/* An executable linked without any of the stub's hardening (see CMakeLists.txt), so that the
   check can show it finds each fault: fixed base, no relocations, no NX, a section both
   writable and executable, and a static import of a DLL that is no KnownDLL. Never run. */
#include <windows.h>
#include <commctrl.h>

__asm__(".section .wx,\"wx\"\n.byte 0\n.text");

int main(void) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
    return InitCommonControlsEx(&controls) ? 0 : 1;
}
