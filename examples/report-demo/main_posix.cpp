/*
 * Copies the arguments after the program name into strings for report_demo_main.
 */
#include "report_demo.h"

int main(int argc, char** argv) {
    return report_demo_main({argv + 1, argv + argc});
}
