// Stands in for the browser in the updater's end-to-end tests: leaves the
// file "started.marker" in its own folder, so a test sees that it was started.
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::ofstream(self.parent_path() / "started.marker", std::ios::app) << "started " << getppid() << "\n";
    return 0;
}
