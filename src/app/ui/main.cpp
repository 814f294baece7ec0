// The Harbix program.
#include <iostream>
#include <string>
#include <string_view>

#include "app/credentials.h"
#include "app/ui/MyApp.h"
#include "app/ui/web_backend.h"

wxIMPLEMENT_APP_NO_MAIN(harbix::app::ui::MyApp);

namespace {

// `harbix --credential-token`: the token of the password on standard input (one line), under
// this installation's key, for scripts that prepare a working folder; no window. The
// password comes through standard input so that it never shows in a process list.
int print_credential_token() {
  std::string password;
  std::getline(std::cin, password);
  try {
    std::cout << harbix::app::encrypt_message(password) << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--credential-token") return print_credential_token();
  harbix::app::ui::prepare_web_engine();
  return wxEntry(argc, argv);
}
