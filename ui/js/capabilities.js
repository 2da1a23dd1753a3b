// What the product supports, from the hello's "capabilities". A hello without
// them (a plug-in from before they were sent) keeps everything the page has
// always shown; only a plain `false` turns a feature off.

import { isObject } from './bridge.js';

export function readCapabilities(hello) {
  const c = isObject(hello.capabilities) ? hello.capabilities : {};
  return {
    playsSamples: c.playsSamples !== false,
    usesAudioPath: c.usesAudioPath === true,
  };
}

// The tabs a product with these capabilities shows, in their order.
export function tabsFor(tabs, capabilities) {
  return tabs.filter((t) => t !== 'banks' || capabilities.playsSamples);
}
