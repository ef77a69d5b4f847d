#pragma once
// The dashboard's pages, script and style, built into the program: nothing is fetched
// from elsewhere at run time. The pages hold no printer data; the script fetches it from
// the API and puts every printer text into the page with textContent, never as markup.

#include <string>
#include <string_view>

namespace zoprt::serve {

// A page: its title, the CSRF token for its requests and which script view to run
// ("printers", "printer" or "login"), with the printer's index for "printer".
std::string pageHtml(std::string_view view, std::string_view csrfToken, std::size_t printer = 0);

extern const std::string_view kAppScript;
extern const std::string_view kAppStyle;
// The pages' icon: a printer, in SVG.
extern const std::string_view kFavicon;

}  // namespace zoprt::serve
