// Settings fixed when a launcher executable is built. zabrik-onefile build
// writes its own definitions of these; launcher/build_settings.cpp holds the
// defaults of the project's own builds.
#pragma once

// The template that names the target directory; both roles expand it.
extern const wchar_t directory_template[];

// The version block's company name, product name and version, also the
// values of the COMPANY, PRODUCT and VERSION template keys.
extern const wchar_t company_setting[];
extern const wchar_t product_setting[];
extern const wchar_t version_setting[];
