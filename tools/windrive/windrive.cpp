// windrive: acts on the running program's window from another process, as its user would: types a text into
// an edit field and presses Enter, or presses the close button. Input is posted into the window thread's queue,
// where the program's own loop translates and dispatches it like real input.
// usage: windrive enter CONTROL-ID TEXT | windrive close
// Exit 0 posted, 1 no such window or control, or a post failed, 2 bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string_view>

namespace {

// The program's window class, which is also its title.
constexpr const wchar_t* kWindowClass = L"Tarvelon";

LPARAM lf_keyData(bool up) {
  const UINT scan = MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC);
  LPARAM data = 1 | static_cast<LPARAM>(scan) << 16;
  if (up) data |= static_cast<LPARAM>(0xC0000000u);
  return data;
}

bool lf_post(HWND to, UINT message, WPARAM w, LPARAM l) {
  if (PostMessageW(to, message, w, l)) return true;
  std::fwprintf(stderr, L"windrive: PostMessageW(%u) failed: error %lu\n", message, GetLastError());
  return false;
}

int lf_enter(HWND window, int id, std::wstring_view text) {
  const HWND edit = GetDlgItem(window, id);
  if (edit == nullptr) {
    std::fwprintf(stderr, L"windrive: the window has no control %d\n", id);
    return 1;
  }
  RECT box{};
  GetClientRect(edit, &box);
  const LPARAM centre = MAKELPARAM(box.right / 2, box.bottom / 2);
  bool posted = lf_post(edit, WM_LBUTTONDOWN, MK_LBUTTON, centre) && lf_post(edit, WM_LBUTTONUP, 0, centre) &&
                lf_post(edit, EM_SETSEL, 0, -1);
  for (const wchar_t ch : text) posted = posted && lf_post(edit, WM_CHAR, ch, 1);
  posted = posted && lf_post(edit, WM_KEYDOWN, VK_RETURN, lf_keyData(false)) &&
           lf_post(edit, WM_KEYUP, VK_RETURN, lf_keyData(true));
  return posted ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view command = argc > 1 ? argv[1] : L"";
  const bool enter = command == L"enter" && argc == 4;
  if (!enter && !(command == L"close" && argc == 2)) {
    std::fwprintf(stderr, L"usage: windrive enter CONTROL-ID TEXT | windrive close\n");
    return 2;
  }
  const HWND window = FindWindowW(kWindowClass, nullptr);
  if (window == nullptr) {
    std::fwprintf(stderr, L"windrive: no window of class %ls\n", kWindowClass);
    return 1;
  }
  if (!enter) return lf_post(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
  wchar_t* end = nullptr;
  const long id = std::wcstol(argv[2], &end, 10);
  if (end == argv[2] || *end != L'\0' || id <= 0 || id > 0xFFFF) {
    std::fwprintf(stderr, L"windrive: bad control id %ls\n", argv[2]);
    return 2;
  }
  return lf_enter(window, static_cast<int>(id), argv[3]);
}
