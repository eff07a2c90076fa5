// The cheapest process that writes qdv's output: no C library and no start-up
// code, only the write and exit_group system calls. The benchmark's yardstick
// for what any process costs; x86-64 Linux only, and no part of qdv.

namespace
{
constexpr char output[] = "QDV.\nTomelvik";
constexpr long sys_write = 1;
constexpr long sys_exit_group = 231;
} // namespace

extern "C" [[noreturn]] void _start()
{
    long result = 0;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(sys_write), "D"(1L), "S"(output), "d"(sizeof output - 1)
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(sys_exit_group), "D"(0L) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
