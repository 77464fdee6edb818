# Build-time configuration values: the version and the service's endpoints.
set(VX_VERSION "0.11.0" CACHE STRING "version string; \"dev\" builds the development variant")
set(VX_PRODUCT_URL "https://velmora.cloud" CACHE STRING "product web site, shown as the usage line")
set(VX_DEFAULT_API_URL "https://api.velmora.cloud" CACHE STRING "default REST API endpoint")
set(VX_DEFAULT_AUTH_URL "https://auth.velmora.cloud" CACHE STRING "default OpenID Connect issuer")
set(VX_DEFAULT_RELAY_URL "https://relay.velmora.cloud" CACHE STRING "default relay endpoint")
set(VX_DEFAULT_K8S_PROXY_ADDRESS "k8s.velmora.cloud:8443" CACHE STRING "default Kubernetes relay address")
set(VX_DEFAULT_PG_HOST "pg.velmora.cloud" CACHE STRING "default Postgres relay host")
set(VX_DEFAULT_REGISTRY_URL "https://api.registry.velmora.cloud" CACHE STRING "default provider registry")
set(VX_DEFAULT_REGISTRY_BUCKET "velmora-provider-registry" CACHE STRING "provider registry bucket")
set(VX_SIGNUP_URL "https://velmora.cloud/signup" CACHE STRING "sign-up page")
set(VX_DEFAULT_REQUEST_TIMEOUT "30" CACHE STRING
    "seconds one call to the REST API or the relay's WorkerService may take (0: no limit); VX_REQUEST_TIMEOUT overrides it at run time")
set(VX_OAUTH_CLIENT_SECRET "quibex" CACHE STRING "OAuth client secret of the cloud sign-in")

# What `vx version` reports of the source: the commit and its date (not the
# time of the build, so that two builds of one commit are the same).
execute_process(COMMAND git rev-parse --short=12 HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE _vx_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git log -1 --format=%cI WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE _vx_commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(VX_COMMIT "${_vx_commit}" CACHE STRING "source commit shown by vx version")
set(VX_BUILD_DATE "${_vx_commit_date}" CACHE STRING "date shown by vx version (the commit's)")

option(VX_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VX_FUZZ "build the fuzz targets (needs clang)" OFF)
option(VX_UNIT_ONLY "build only libraries and unit tests (no integration tests, benchmarks)" OFF)
