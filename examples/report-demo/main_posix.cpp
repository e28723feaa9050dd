// report-demo STORE_URL KEY
#include "report_demo.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: report-demo STORE_URL KEY\n"
                     "  e.g. report-demo http://127.0.0.1:8000/api/1/store/ "
                     "0123456789abcdef0123456789abcdef\n";
        return 1;
    }
    return run_report_demo(argv[1], argv[2]);
}
