// Default build settings, used by the project's own launcher builds and tests.
#include "launcher/build_settings.h"

const wchar_t directory_template[] = L"{TEMP}\\onefile_{PID}_{TIME}";
const wchar_t company_setting[] = L"Zabrik";
const wchar_t product_setting[] = L"zabrik-launcher";
const wchar_t version_setting[] = L"6.1.0.0";
