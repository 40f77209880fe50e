// Runs the connection check once and writes its report to standard output; the tests run it as
// another user (a socket folder that user cannot enter).
#include "diagnosis/connection_checks.h"

#include <cstdio>

int main()
{
    const std::string report = ConnectionReportText(RunConnectionChecks());
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}
