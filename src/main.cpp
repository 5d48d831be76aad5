/*
 * Passes the command-line arguments to QuilloraApp::main and returns its result as the process's
 * exit status.
 */
#include "app/QuilloraApp.h"

int main(int argc, char **argv)
{
    return quillora::QuilloraApp::main(argc, argv);
}
