#pragma once
// Atomic replacement of a folder by a copy of another. The copy is made in a
// hidden folder beside the target, every file and folder of it is flushed, and
// then it takes the target's place in one rename: the old folder and the new
// one are swapped where the file system can exchange two names, otherwise the
// old one is moved aside first (a kill between the two renames leaves no
// target, which reads as "never copied"). Anyone who looks at the target sees
// either the whole old folder or the whole new one, never a part of a copy.
#include <filesystem>
#include <string>

namespace platform {

// Replaces (or creates) `target` with a copy of `source`: regular files keep
// their permission bits, symbolic links are copied as links, other kinds of
// file are skipped. On failure nothing at `target` has changed, `error` says
// what failed, and the partial copy is removed.
bool ReplaceFolderWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                           std::string& error);

// Removes what a killed replacement of `target` left beside it. Only safe while
// no other replacement of the same target runs (callers hold a lock).
void RemoveStaleFolderCopies(const std::filesystem::path& target);

}  // namespace platform
