// The install helper. The application starts it from its own bundle for each request, with the
// connection as standard input; it serves that one request and ends.

#include "MacMonitor/Installer/ServiceDelegate.h"

#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const qv::ServiceDelegate delegate(qv::InstallerEnvironment::live());
    return delegate.serve(STDIN_FILENO) ? 0 : 1;
}
