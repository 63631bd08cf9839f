/*
 * Gives a window a name for accessibility clients through the COM annotation service. The service
 * is fetched once, in the constructor, and held until destruction. SetName and Clear address the
 * same object and property of a window, so one undoes the other, and both do nothing when the
 * service could not be created.
 */
#include "AccessibleNames.h"

// The GUIDs of the annotation service are defined here, once.
#include <initguid.h>

#include <oleacc.h>

#include <vector>

namespace vandrel::win32 {

namespace {

class TAnnotatedNames : public IAccessibleNames {
public:
    TAnnotatedNames() {
        // The window's thread is single-threaded, as the controls need.
        comStarted_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        void* services = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IAccPropServices, &services)))
            services_ = static_cast<IAccPropServices*>(services);
    }
    ~TAnnotatedNames() override {
        // Released before COM is shut down, since the interface must not be used after
        // CoUninitialize.
        if (services_)
            services_->Release();
        if (comStarted_)
            CoUninitialize();
    }

    void SetName(HWND window, const std::string& name) override {
        if (!services_)
            return;
        // The controls' texts are in the system's 8-bit code page.
        const int n =
            MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
        // One element more than the text needs: with explicit lengths the conversion writes no
        // terminator. An empty name gives n == 0 and so an empty string.
        std::vector<wchar_t> wide(static_cast<std::size_t>(n) + 1, L'\0');
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
        services_->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                  PROPID_ACC_NAME, wide.data());
    }

    void Clear(HWND window) override {
        if (!services_)
            return;
        MSAAPROPID props[] = {PROPID_ACC_NAME};
        services_->ClearHwndProps(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props, 1);
    }

private:
    bool comStarted_ = false;
    IAccPropServices* services_ = nullptr;
};

} // namespace

std::unique_ptr<IAccessibleNames> SystemAccessibleNames() {
    return std::make_unique<TAnnotatedNames>();
}

} // namespace vandrel::win32
