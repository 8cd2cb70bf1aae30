// The fake automation server as a process of its own: registers itself, publishes its
// document in the running-object table, prints "ready" and serves calls until told to quit
// or killed.

#include <cstdio>
#include <string>

#include "controller/windows/fake_mach.h"

int main() {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    const std::string failure =
        holvane::test::RegisterFakeMach(std::wstring(folder) + L"holvane-fake-mach.tlb");
    if (!failure.empty()) {
        std::printf("failed: %s\n", failure.c_str());
        return 2;
    }
    IDispatch* document =
        holvane::test::CreateFakeMachDocument(std::make_shared<holvane::test::FakeMachState>());
    const DWORD cookie = holvane::test::PublishFakeMach(document);
    if (!cookie) {
        std::printf("failed: cannot publish the document\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    holvane::test::WithdrawFakeMach(cookie);
    document->Release();
    ::CoUninitialize();
    return 0;
}
