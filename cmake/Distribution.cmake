# What differs from one distributor of Pelko to the next. A feature whose address or key is left
# empty says so when it is asked for. The code reads these values from "base/distribution.h".

set(PELKO_IDENTIFIER "app.pelko.Pelko" CACHE STRING "Reverse-DNS identifier of the application")
set(PELKO_VERSION "0.1.10" CACHE STRING "Semantic version of this build")
set(PELKO_RELAY_URL "" CACHE STRING "Address of the relay that phones connect through")
set(PELKO_UPDATE_URL "" CACHE STRING "Address of the update manifest")
set(PELKO_UPDATE_KEY "" CACHE STRING "The minisign public key that releases are signed with")
set(PELKO_RELEASE_URL "" CACHE STRING "Address under which release archives are published")
# Build trees made before keep the old default in their cache, an address at localhost.
if(PELKO_MAINTAINER STREQUAL "Pelko <pelko@localhost>")
    unset(PELKO_MAINTAINER CACHE)
endif()
set(PELKO_MAINTAINER "Pelko <pelko@example.org>" CACHE STRING
    "Who the Debian package names as its maintainer, with a mail address that reaches them")
