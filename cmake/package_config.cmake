# Read by cpack before it installs into its staging tree: keep the debug
# information so that the Debian generator can move it into the dbgsym package.
set(ENV{VX_INSTALL_KEEP_DEBUG} 1)
