#include "installer/installer.h"

#include <optional>

#include "installer/installer_controls.h"

namespace setup {

Installer::Installer(Host& host_, Window& window_)
    : host(host_), window(window_), written(host_), zip(written) {
    zip.BindExtractProgress([this](int percent) -> std::optional<bool> {
        Event event;
        event.kind = EventKind::ExtractProgress;
        event.control = controls::kZipComponent;
        event.value = percent;
        window.RaiseEvent(event);
        return std::nullopt;
    });
}

void LeaveProgram(Installer& installer) {
    installer.leaving = true;
    installer.host.ExitProgram(0);
}

bool StillRunning(const Installer& installer) {
    return !installer.leaving && installer.window.IsOpen();
}

bool WaitWithEvents(Installer& installer, int milliseconds) {
    installer.host.DelayWithEvents(milliseconds);
    return StillRunning(installer);
}

}  // namespace setup
