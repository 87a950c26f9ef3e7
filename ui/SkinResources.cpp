/*
 * Points the UI kit at a zip of skin files embedded as a resource in the module. The resource type
 * and path are set first, so they stay set even when the zip cannot be found or loaded or is
 * empty; the function then returns silently without setting a zip.
 */
#include "ui/SkinResources.h"

#include <windows.h>

#include "DeploymentSettings.h"
#include "ui/kit/win32/PaintManager.h"

namespace {

constexpr int kSkinResourceId = 104;
constexpr char kSkinResourceType[] = "ZIPRES";
constexpr int kResourceTypeZipResource = 4;

}  // namespace

void SetupSkinResources() {
    CPaintManagerUI::SetResourceType(kResourceTypeZipResource);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    const HINSTANCE module = CPaintManagerUI::GetResourceDll();
    const HRSRC resource =
        ::FindResourceA(module, MAKEINTRESOURCEA(kSkinResourceId), kSkinResourceType);
    if (resource == nullptr) {
        return;
    }
    const HGLOBAL loaded = ::LoadResource(module, resource);
    if (loaded == nullptr) {
        return;
    }
    const DWORD size = ::SizeofResource(module, resource);
    if (size == 0) {
        return;
    }
    // Resource data stays mapped with the module until the process ends.
    CPaintManagerUI::SetResourceZip(::LockResource(loaded), size, settings::kSkinPassword);
}
