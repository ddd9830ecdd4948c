#include "installer/installer_state.h"

namespace setup {

void ReleaseInstallerState(InstallerState& state) {
    state.Fields = PackageFields();
    state.TargetFolder = Text();
}

}  // namespace setup
