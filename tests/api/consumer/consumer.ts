// A web page's use of the client, as a TypeScript consumer writes it. It is type-checked against
// the client in this repository and, installed from the packed tarball, against the package.
import {
  createClient,
  Failure,
  HostletError,
  type CanOpenResult,
  type HealthCheckResult,
  type HostletClient,
} from '@morvex/hostlet-client';

const hostlet: HostletClient = createClient({ port: 42950, timeoutMs: 2000 });

// A Node.js script, such as an installer, sends the origin the agent admits through its own fetch.
export const fromAScript: HostletClient = createClient({
  fetch: (url, init) => fetch(url, { ...init, headers: { Origin: 'https://app.morvex.com' } }),
});

export async function describeAgent(): Promise<string> {
  const health: HealthCheckResult = await hostlet.healthCheck();
  const autostart = health.autostartEnabled ? 'starts at login' : 'does not start at login';
  return `hostlet ${health.currentVersion}, ${health.healthy ? 'healthy' : 'unhealthy'}, ${autostart}`;
}

export async function openProject(userId: string, project: number): Promise<boolean> {
  try {
    const check: CanOpenResult = await hostlet.canOpen(userId);
    if (!check.canOpen) return false;
    const { opened } = await hostlet.openUrl(`project/${project}`, userId);
    return opened;
  } catch (error) {
    if (error instanceof HostletError && error.kind === Failure.REFUSED) return false;
    throw error;
  }
}

export async function setAutostart(wanted: boolean): Promise<boolean> {
  const { success } = wanted ? await hostlet.enableAutostart() : await hostlet.disableAutostart();
  return success;
}

export async function stopAgent(): Promise<true> {
  const answer = await hostlet.shutdown();
  return answer.success ? true : Promise.reject(new Error('the agent did not stop'));
}
