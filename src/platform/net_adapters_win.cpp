// Adapters through the management interface (WMI), as the tool has always listed them.
// Order matters: winsock2.h before windows.h, and the COM headers after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <oleauto.h>
#include <wbemidl.h>

#include <memory>
#include <system_error>

#include "platform/net_adapters.h"
#include "platform/wide_win.h"

namespace harbix::platform {

namespace {

struct ComRelease {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

struct BstrFree {
  void operator()(wchar_t* s) const { SysFreeString(s); }
};
using Bstr = std::unique_ptr<wchar_t, BstrFree>;

Bstr bstr(const wchar_t* text) { return Bstr(SysAllocString(text)); }

// COM for this thread for as long as the object lives, in whatever apartment the thread
// already has (the GUI thread's toolkit has made it single-threaded).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

std::vector<std::string> string_array(IWbemClassObject* object, const wchar_t* property) {
  std::vector<std::string> out;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(object->Get(property, 0, &v, nullptr, nullptr)) && v.vt == (VT_ARRAY | VT_BSTR) && v.parray) {
    LONG low = 0, high = -1;
    SafeArrayGetLBound(v.parray, 1, &low);
    SafeArrayGetUBound(v.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
      BSTR s = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(v.parray, &i, &s)) && s) {
        out.push_back(from_wide(std::wstring_view(s, SysStringLen(s))));
        SysFreeString(s);
      }
    }
  }
  VariantClear(&v);
  return out;
}

std::string string_value(IWbemClassObject* object, const wchar_t* property) {
  std::string out;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(object->Get(property, 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
    out = from_wide(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
  VariantClear(&v);
  return out;
}

bool is_ipv4(const std::string& text) {
  in_addr a{};
  return InetPtonA(AF_INET, text.c_str(), &a) == 1;
}

NetAdapter adapter_of(IWbemClassObject* object) {
  NetAdapter adapter;
  adapter.name = caption_name(string_value(object, L"Caption"));
  // IPAddress and IPSubnet are parallel lists holding IPv6 entries as well.
  const auto addresses = string_array(object, L"IPAddress");
  const auto masks = string_array(object, L"IPSubnet");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!is_ipv4(addresses[i])) continue;
    adapter.addresses.push_back(addresses[i]);
    adapter.masks.push_back(i < masks.size() ? masks[i] : std::string());
  }
  for (const auto& gateway : string_array(object, L"DefaultIPGateway"))
    if (is_ipv4(gateway)) adapter.gateways.push_back(gateway);
  return adapter;
}

}  // namespace

std::vector<NetAdapter> list_adapters() {
  std::vector<NetAdapter> adapters;
  ComScope com;
  if (!com.usable()) return adapters;
  // Fails harmlessly when the process has set its security already.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  IWbemLocator* raw_locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&raw_locator))))
    return adapters;
  ComPtr<IWbemLocator> locator(raw_locator);
  IWbemServices* raw_services = nullptr;
  auto ns = bstr(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &raw_services)))
    return adapters;
  ComPtr<IWbemServices> services(raw_services);
  CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  auto language = bstr(L"WQL");
  auto query = bstr(
      L"SELECT Caption, IPAddress, IPSubnet, DefaultIPGateway FROM Win32_NetworkAdapterConfiguration "
      L"WHERE IPEnabled = TRUE");
  IEnumWbemClassObject* raw_rows = nullptr;
  if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, &raw_rows)))
    return adapters;
  ComPtr<IEnumWbemClassObject> rows(raw_rows);
  for (;;) {
    IWbemClassObject* raw_row = nullptr;
    ULONG returned = 0;
    if (rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, &raw_row, &returned) != WBEM_S_NO_ERROR || returned == 0) break;
    ComPtr<IWbemClassObject> row(raw_row);
    adapters.push_back(adapter_of(row.get()));
  }
  return adapters;
}

void bind_broadcast_listener(native_socket s, const std::string& address, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (InetPtonA(AF_INET, address.c_str(), &local.sin_addr) != 1)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), address);
  // The port for this socket alone: without it another program could bind it beside us and
  // hear the clients' requests too.
  BOOL exclusive = TRUE;
  if (setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) == SOCKET_ERROR)
    throw std::system_error(WSAGetLastError(), std::system_category(), "SO_EXCLUSIVEADDRUSE");
  if (bind(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR)
    throw std::system_error(WSAGetLastError(), std::system_category(), address + ":" + std::to_string(port));
}

}  // namespace harbix::platform
