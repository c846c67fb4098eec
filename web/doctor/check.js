// One check's outcome, as the doctor prints it: `id` names the check, `message` says what was
// found, and `fix`, for a failure, what to do about it.

/**
 * @typedef {object} Check
 * @property {string} id
 * @property {'pass' | 'fail' | 'skip'} status
 * @property {string} message
 * @property {string} [fix]
 */

/** @returns {Check} */
export const pass = (id, message) => ({ id, status: 'pass', message });

/** @returns {Check} */
export const fail = (id, message, fix) => ({ id, status: 'fail', message, fix });

/** @returns {Check} */
export const skip = (id, message) => ({ id, status: 'skip', message });
