# `make deb`: the Debian package vx_<version>_<arch>.deb (CPack's Debian
# generator) and its debug symbols, vx-dbgsym_<version>_<arch>.ddeb.
#
# dpkg-shlibdeps sees only the libraries vx links at start; those it loads
# on first use (cmake/lazy_link.cmake) are looked up here, library by library,
# in the shlibs files of the installed Debian packages.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(_deb_version "${VX_VERSION}")
if(NOT _deb_version MATCHES "^[0-9]")
  set(_deb_version "0~${_deb_version}")  # the "dev" variant
endif()
set(_maintainer "Velmora Cloud <support@velmora.cloud>")

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package-doc)
get_property(_lazy_sonames GLOBAL PROPERTY VX_LAZY_SONAMES)
set(_lazy_depends)
foreach(soname IN LISTS _lazy_sonames)
  # "libcurl.so.4" -> shlibs key "libcurl 4"; "libsecret-1.so.0" -> "libsecret-1 0".
  string(REGEX MATCH "^(.+)\\.so\\.(.+)$" _m "${soname}")
  if(NOT _m)
    continue()
  endif()
  execute_process(COMMAND sh -c "cat /var/lib/dpkg/info/*.shlibs 2>/dev/null | grep -v '^udeb:' | awk -v l='${CMAKE_MATCH_1}' -v v='${CMAKE_MATCH_2}' '$1==l && $2==v { $1=\"\"; $2=\"\"; sub(/^  /, \"\"); print; exit }'"
                  OUTPUT_VARIABLE _dep OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_dep)
    list(APPEND _lazy_depends "${_dep}")
  else()
    message(WARNING "no Debian package found for ${soname}; the package will not depend on it")
  endif()
endforeach()
list(REMOVE_DUPLICATES _lazy_depends)
list(JOIN _lazy_depends ", " _lazy_depends)
# For the package test.
file(WRITE ${PROJECT_BINARY_DIR}/package-doc/lazy-depends.txt "${_lazy_depends}\n")

# Debian wants a copyright file and a changelog in the package's doc directory.
set(_doc_stage ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${_doc_stage}/copyright COPYONLY)
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_doc_stage}/changelog
  "vx (${_deb_version}) stable; urgency=medium\n\n  * Release ${VX_VERSION}.\n\n -- ${_maintainer}  ${_changelog_date}\n")
execute_process(COMMAND gzip -9nf ${_doc_stage}/changelog)
install(FILES ${_doc_stage}/copyright ${_doc_stage}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The worker's systemd unit and an example of the environment file with its
# secrets (root only, a conffile), in the package only: the unit runs
# /usr/bin/vx. The maintainer scripts leave the unit disabled.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
  file(INSTALL DESTINATION \"/usr/lib/systemd/system\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/deploy/systemd/vx-worker.service\")
  file(INSTALL DESTINATION \"/etc/vx\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE FILES \"${PROJECT_SOURCE_DIR}/deploy/systemd/worker.env\")
  file(INSTALL DESTINATION \"/usr/share/lintian/overrides\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/deploy/debian/lintian-overrides\" RENAME vx)
endif()")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/dbgsym_repair.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx)
set(CPACK_PACKAGE_VERSION "${_deb_version}")
set(CPACK_PACKAGE_CONTACT "${_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of Velmora Cloud")
set(CPACK_PACKAGE_DESCRIPTION
    "vx signs in to Velmora Cloud, runs the worker that relays Postgres and\n"
    "Kubernetes traffic from the service into the customer's network, writes\n"
    "kubeconfig entries and Postgres credentials for workstation access, and\n"
    "integrates AWS IAM Identity Center.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VX_PRODUCT_URL}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_lazy_depends}")
# `vx pg shell` starts psql.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postgresql-client")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_config.cmake)
include(CPack)
