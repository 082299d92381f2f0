// The school service's answers to the parent check (a JSON object with
// "status") and to the teacher-lock query (plain text), any bytes in the ANSI
// code page. The answers do not change with blanks and line breaks around
// them, and a teacher-lock answer comes back trimmed.
#include "FuzzSupport.h"
#include "browser/locks/LockRules.h"
#include "platform/AnsiCodePage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::AnsiCodePage::Select("GBK");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::AsText(data, size));
    const std::string padded = " \r\n" + body + "\t\r\n";

    const ParentCheckAnswer parent = ReadParentCheckAnswer(body);
    FUZZ_CHECK(ReadParentCheckAnswer(padded) == parent);
    if (parent != ParentCheckAnswer::NoAnswer) FUZZ_CHECK(body.find("status") != std::string::npos);

    const std::string teacher = ReadTeacherLockAnswer(body);
    FUZZ_CHECK(ReadTeacherLockAnswer(padded) == teacher);
    if (!teacher.empty()) {
        FUZZ_CHECK(static_cast<unsigned char>(teacher.front()) > ' ');
        FUZZ_CHECK(static_cast<unsigned char>(teacher.back()) > ' ');
    }
    if (IsTeacherLocked(teacher)) FUZZ_CHECK(teacher == "1");
    return 0;
}
