# A fresh WORK_DIR for the programs a check builds against the installation
# in PREFIX, which the tests share and so leave as it was laid out.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
