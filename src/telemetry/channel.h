// Through which marketing channel the installer reached the user, for the custom dimensions of
// every GA4 event.
#pragma once

#include <string>

namespace FuntionImpl {

// "PPC" for the paid-traffic sites, "SEO" for every other site id.
std::string GetChannelType(int siteId);
// The channel name of a site; for a site with a keyword rule, the lower-cased channel source (the
// configuration's Extra_download_url) decides between names. A site without a row gives its
// decimal text.
std::string GetChannelName(int siteId, std::string channelSource);

}  // namespace FuntionImpl
