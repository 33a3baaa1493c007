/*
 * Program entry that returns zero at once and runs nothing else.
 */
#include "core/AppState.h"

int main(int, char**)
{
    return 0;
}
