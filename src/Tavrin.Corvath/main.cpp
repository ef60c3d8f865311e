#include <iostream>

int main()
{
    std::cout << "Corvath 9.2.5752.37344" << std::endl;
    return 0;
}
