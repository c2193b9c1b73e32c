// The sign-in page's decisions: the local e-mail check, which account replies are shown, and when
// the periodic re-check asks the account service again.

export const ONE_HOUR_MS = 60 * 60 * 1000;

// Something, an at sign, something, a dot and something, none of it blank.
export function isValidEmail(email) {
  return /^\S+@\S+\.\S+$/.test(email);
}

// The message the sign-in page shows for an account reply, or '' for none.
export function signInMessage(reply) {
  if (!reply || typeof reply !== 'object' || reply.status === 'active') return '';
  const message = typeof reply.message === 'string' ? reply.message : '';
  if (message === '' || reply.code === 'invalid_input') return '';
  if (reply.status === 'signed_out' && (reply.code === null || reply.code === undefined)) return '';
  return message;
}

// The remembered password applies only to the e-mail it was offered for, with the field empty.
export function usesSavedPassword({ rememberedEmail, email, password }) {
  return rememberedEmail !== '' && rememberedEmail === email && password === '';
}

// The periodic re-check is due once the sign-in has expired or an hour passed since the last one.
export function recheckDue({ sessionExpiresAt, lastCheckMs, nowMs }) {
  const expired = typeof sessionExpiresAt === 'number' && sessionExpiresAt * 1000 <= nowMs;
  return expired || nowMs - lastCheckMs >= ONE_HOUR_MS;
}
