// Turning the one-time token in the page's address into the session cookie.
// The token serves that one request and is kept nowhere else.
import { get } from './client';

export interface SessionEnv {
  location: Pick<Location, 'hash' | 'pathname' | 'search'>;
  history: Pick<History, 'replaceState'>;
}

const tokenPattern = /[#&]t=([^&]+)/;

// The token in a fragment such as "#t=abc" or "#view&t=a%2Fb", or none. Escapes
// that do not decode count as no token.
export function tokenFromFragment(fragment: string): string | undefined {
  const match = tokenPattern.exec(fragment);
  if (!match?.[1]) return undefined;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return undefined;
  }
}

export function fragmentHasToken(fragment: string): boolean {
  return tokenPattern.test(fragment);
}

function defaultEnv(): SessionEnv {
  return { location: window.location, history: window.history };
}

// True when the API can be used: the token was taken, or an earlier cookie
// still holds. A network failure raises.
export async function openSession(env: SessionEnv = defaultEnv()): Promise<boolean> {
  const { hash, pathname, search } = env.location;
  const hadFragmentToken = fragmentHasToken(hash);
  const token = tokenFromFragment(hash);
  // The fragment goes before the request, so the token stays out of the
  // address bar, history and bookmarks whatever the answer.
  if (hadFragmentToken) env.history.replaceState(null, '', pathname + search);
  if (token !== undefined) {
    const answer = await fetch('/api/session', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'X-Plinkora-Token': token },
    });
    if (answer.ok) return true;
  }
  const state = await get('/api/state');
  return state.ok;
}
