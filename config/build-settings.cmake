# Values a maker sets for each build. Everything else of the configuration is fixed in config/app-config.hpp.
set(ZB_APP_IDENTIFIER "net.zelbarion.agent" CACHE STRING "Reverse-domain application identifier (19 characters)")
set(ZB_SERVER_HOST "frp.zelbarion.net" CACHE STRING "Host of the product's server (agent default configuration)")
set(ZB_UPDATE_HOST "frp.zelbarion.net" CACHE STRING "Host of the update manifest server")
set(ZB_PACKAGE_VENDOR "zelbarion" CACHE STRING "The maker: vendor of the packages, company of the Windows executable")
set(ZB_PACKAGE_MAINTAINER "zelbarion <packages@zelbarion.net>" CACHE STRING "Maintainer field of the Debian package")
file(READ ${CMAKE_CURRENT_LIST_DIR}/updater.pub.base64 ZB_UPDATER_PUBKEY_RAW)
string(STRIP "${ZB_UPDATER_PUBKEY_RAW}" ZB_UPDATER_PUBKEY_DEFAULT)
set(ZB_UPDATER_PUBKEY "${ZB_UPDATER_PUBKEY_DEFAULT}" CACHE STRING "Standard base64 of the minisign public key file that verifies updates")
