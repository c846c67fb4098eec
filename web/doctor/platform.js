// Where the agent keeps its files on the system the doctor runs on: on a Mac the agent is a
// bundle, and its files lie beside the bundle; elsewhere it is a plain executable, and they lie
// beside that.

import { homedir } from 'node:os';
import { join } from 'node:path';

export const onMac = () => process.platform === 'darwin';
export const onWindows = () => process.platform === 'win32';

/** Where the agent's log and desktop.json lie, in words: "beside its bundle". */
export const besideTheAgent = (owner = 'its') => `beside ${owner} ${onMac() ? 'bundle' : 'executable'}`;

/** The app location of an agent installed as docs/shipping-macos.md says. */
export const shippedMacAppLocation = () => join(homedir(), 'Library', 'Application Support', 'MorvexHostlet');
