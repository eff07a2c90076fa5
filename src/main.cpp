#include <cstdio>

int main()
{
    // Write results are ignored on purpose: callers rely on status 0 even when
    // standard output is closed or full, and there is nowhere to report to.
    std::puts("QDV.");
    std::printf("Tomelvik");
    return 0;
}
