// build_settings.js: the settings the build gives the page, the same values the backend is
// built with (the built-in master server, the site's pages).
// eslint-disable-next-line no-undef
export const buildSettings = __ORVANIX_BUILD_SETTINGS__;
