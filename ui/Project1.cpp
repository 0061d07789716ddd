#include <cstdio>

int main() {
    std::puts("Tintwright: the window is not built yet.");
    return 0;
}
