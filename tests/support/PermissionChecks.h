#pragma once
// Makes the file permission checks hold for root too, for tests of refused
// writes: while an object of this type lives, the calling thread runs
// without the capabilities that let root pass them. Nothing changes for
// other users (the checks hold for them anyway).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

class PermissionChecksForRoot {
public:
    PermissionChecksForRoot() {
        if (syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        if (syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
    }
    ~PermissionChecksForRoot() { syscall(SYS_capset, &header_, saved_); }
    PermissionChecksForRoot(const PermissionChecksForRoot&) = delete;
    PermissionChecksForRoot& operator=(const PermissionChecksForRoot&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

}  // namespace test_support
