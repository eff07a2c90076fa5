#include <cstdio>

int main()
{
    // Write results are ignored on purpose: callers rely on status 0 even when
    // standard output is closed or full, and there is nowhere to report to.
    std::puts("QDV."); // NOLINT(cert-err33-c): see above
    // A constant format without conversions writes the text unchanged.
    std::printf("Tomelvik"); // NOLINT(cert-err33-c,cppcoreguidelines-pro-type-vararg): see above
    return 0;
}
