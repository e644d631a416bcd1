// Built on its own into bridge/relay.js: the shell injects it into its isolated script world,
// where the shell's message channel lives.
import { installRelay, type Channel, type Relay } from "./relay";

const world = window as unknown as { __briskletRelay?: Relay; webkit: { messageHandlers: { brisklet: Channel } } };
installRelay(world, document, world.webkit.messageHandlers.brisklet);
