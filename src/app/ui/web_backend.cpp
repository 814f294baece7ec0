#include "app/ui/web_backend.h"

#include <cstdlib>

#include <wx/webview.h>

#ifdef __WXMSW__
#include <wx/msw/webview_ie.h>

#include "app/logging.h"
#include "app/utils.h"
#endif

namespace harbix::app::ui {

#ifdef __WXMSW__
namespace {

const std::wstring kFeatureControl = L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";

// The embedded Internet Explorer renders like IE 7 unless the program is registered for a newer mode.
void prepare_internet_explorer() {
  for (std::uint32_t level : {11001u, 11000u, 10001u, 10000u, 9999u}) {
    try {
      check_and_create_registry_key(kFeatureControl + L"FEATURE_BROWSER_EMULATION", L"harbix.exe", level);
      break;
    } catch (const std::exception&) {
      // logged by the registry function; the next level is tried
    }
  }
  wxWebViewIE::MSWSetEmulationLevel(wxWEBVIEWIE_EMU_IE11);
  const std::pair<const wchar_t*, std::uint32_t> features[] = {
      {L"FEATURE_AJAX_CONNECTIONEVENTS", 1},
      {L"FEATURE_ENABLE_CLIPCHILDREN_OPTIMIZATION", 1},
      {L"FEATURE_WEBOC_POPUPMANAGEMENT", 0},
      {L"FEATURE_GPU_RENDERING", 1},
  };
  for (const auto& [name, value] : features) {
    try {
      check_and_create_registry_key(kFeatureControl + name, L"harbix.exe", value);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

wxString get_web_backend() {
  if (wxWebView::IsBackendAvailable(wxWebViewBackendEdge)) return wxWebViewBackendEdge;
  if (wxWebView::IsBackendAvailable(wxWebViewBackendIE)) {
    prepare_internet_explorer();
    return wxWebViewBackendIE;
  }
  return wxWebViewBackendDefault;
}
#else
wxString get_web_backend() { return wxWebViewBackendDefault; }
#endif

void prepare_web_engine() {
#if defined(__WXGTK__)
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
#endif
}

}  // namespace harbix::app::ui
