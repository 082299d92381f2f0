// Must not build: the release tool links the updater's release rules, not the
// updater's window, nor the toolkit the window needs. The test expects the
// compiler to miss the toolkit's header.
#include "updater/mainFormUnit.h"

int main() {
    auto* volatile create = &updater::TMainForm::Create;
    return create != nullptr ? 0 : 1;
}
