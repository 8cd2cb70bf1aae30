/*
 * Hands the command line to the application object, whose run result becomes the process exit
 * code.
 */
#include "app/holvane_app.h"

int main(int argc, char** argv) {
    holvane::CHolvaneApp app;
    return app.run(argc, argv);
}
