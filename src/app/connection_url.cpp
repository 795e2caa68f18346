#include "app/connection_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace vornel {

std::string percent_encode_query_component(std::string_view text) {
    // Boost.URL writes upper-case hex digits and leaves a space as "%20" by default.
    return boost::urls::encode(boost::urls::string_view(text.data(), text.size()), boost::urls::unreserved_chars);
}

std::string connection_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string out(url);
    if (!api_key) return out;
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    out += "api_key=";
    out += percent_encode_query_component(*api_key);
    return out;
}

}  // namespace vornel
