// The Harbix program.
#include "app/ui/MyApp.h"

wxIMPLEMENT_APP_NO_MAIN(harbix::app::ui::MyApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
