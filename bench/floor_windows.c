/* The cheapest Windows program that writes qdv's output: no C runtime and no
 * start-up code, only KERNEL32's GetStdHandle, WriteFile and ExitProcess. The
 * benchmark's yardstick for qdv.exe; no part of qdv. The text ends in CR LF
 * and "Tomelvik" as qdv.exe's does, since its C runtime opens stdout in text
 * mode. */

#include <windows.h>

void entry(void)
{
    static const char output[] = "QDV.\r\nTomelvik";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output, sizeof output - 1, &written, NULL);
    ExitProcess(0);
}
