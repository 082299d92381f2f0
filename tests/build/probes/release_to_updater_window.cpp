// Must not link: the release tool links the updater's version text, not the
// updater's window. The test expects the linker to miss the window's code.
#include "updater/mainFormUnit.h"

int main() {
    auto* volatile create = &updater::TMainForm::Create;
    return create != nullptr ? 0 : 1;
}
