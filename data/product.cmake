# The product's names in one place, beside the version in project(): read by src/ (the generated
# <quillmark/version.hpp>), by the install rules and by the package.
set(QUILLMARK_PRODUCT_NAME "Quillmark")
set(QUILLMARK_PACKAGE_NAME "quillmark")
# Reverse-domain identifier: the program class, the desktop entry's file name and the AppStream id.
set(QUILLMARK_APP_ID "com.corvane.Quillmark")
# What the window's title shows, alone or after the symbol.
set(QUILLMARK_WINDOW_TITLE "cvL2")
# The day this version was released, for the AppStream release entry and the package's changelog.
set(QUILLMARK_RELEASE_DATE "2026-12-16")
