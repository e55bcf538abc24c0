// Checks a server's Kubernetes manifest: each object against Kubernetes'
// own schema (kubernetes-models, at the version that package-lock.json
// pins), then what a cluster needs of it that a schema cannot say: the
// server's own port, with a readiness probe on it, and a Service that
// callers outside reach there and that keeps their addresses, a policy
// that lets callers in on the port from anywhere and nothing out, a pod
// with no privileges, no token of the cluster's API, neither the node's
// network nor the cluster's Services in its environment, the runtime's
// system call filter and limits of processor and memory, and a grace
// period longer than a stop. Then each server's own: bbsad-telnet's, replicas
// spread over the nodes and a budget that keeps one up through a drain;
// bbsad-ssh's, one replica, replaced only once it has stopped, with its
// host key's folder on a claim that one node mounts, which the server's
// user owns, no budget that a drain could never meet, and no key in the
// manifest. Each check is then shown to fail, by its own message, on a
// copy of the manifest with that one thing broken.
//
//   node manifest.mjs telnet MANIFEST...   with BBSAD_TELNET_LINGER_SECONDS
//   node manifest.mjs ssh MANIFEST...      and BBSAD_TELNET_PORT or
//                                          BBSAD_SSH_PORT set, as the
//                                          build gives them
//
// The objects of every MANIFEST are checked as one manifest.
import { readFileSync } from "node:fs";

// The packages of tests/kubernetes, which script/bootstrap installs.
let parseAllDocuments;
try {
  ({ parseAllDocuments } = await import("yaml"));
  await import("kubernetes-models/v1");
} catch (e) {
  console.error(`FAIL: ${e.message}: run script/bootstrap, which installs tests/kubernetes' packages (npm ci)`);
  process.exit(1);
}

const [server, ...manifestPaths] = process.argv.slice(2);
const linger = Number(process.env.BBSAD_TELNET_LINGER_SECONDS);
const serverPort = Number(process.env[{ telnet: "BBSAD_TELNET_PORT", ssh: "BBSAD_SSH_PORT" }[server]]);
if (manifestPaths.length === 0 || !(linger > 0) || !(serverPort > 0)) {
  console.error("usage: BBSAD_TELNET_LINGER_SECONDS=N BBSAD_TELNET_PORT=PORT node manifest.mjs telnet MANIFEST...");
  console.error("       BBSAD_TELNET_LINGER_SECONDS=N BBSAD_SSH_PORT=PORT node manifest.mjs ssh MANIFEST...");
  process.exit(2);
}
const manifestPath = manifestPaths.join(" and ");

const manifest = [];
for (const path of manifestPaths) {
  for (const d of parseAllDocuments(readFileSync(path, "utf8"))) {
    if (d.errors.length > 0) {
      console.error(`FAIL: ${path}: ${d.errors[0].message}`);
      process.exit(1);
    }
    manifest.push(d.toJS());
  }
}

// Each object's model, by its apiVersion: kubernetes-models/<apiVersion>
// exports one class per kind.
async function schemaProblems(objects) {
  const problems = [];
  for (const o of objects) {
    const what = `${o?.kind} ${o?.metadata?.name}`;
    if (!/^([a-z0-9.]+\/)?v[0-9a-z]+$/.test(o?.apiVersion ?? "")) {
      problems.push(`${what}: no apiVersion`);
      continue;
    }
    let model;
    try {
      model = (await import(`kubernetes-models/${o.apiVersion}`))[o.kind];
    } catch {
      model = undefined;
    }
    if (typeof model !== "function") {
      problems.push(`${what}: Kubernetes has no ${o.apiVersion} ${o.kind}`);
      continue;
    }
    try {
      new model(o).validate();
    } catch (e) {
      problems.push(`${what}: ${e.message}`);
    }
  }
  return problems;
}

// Whether SELECTOR's matchLabels (or, for a Service, the selector itself)
// picks pods that carry LABELS: all of its labels, and at least one.
function selects(selector, labels) {
  const wanted = Object.entries(selector ?? {});
  return wanted.length > 0 && wanted.every(([k, v]) => labels[k] === v);
}

function clusterProblems(objects) {
  const problems = [];
  const one = (kind) => {
    const found = objects.filter((o) => o?.kind === kind);
    if (found.length !== 1) {
      problems.push(`${found.length} objects of kind ${kind}, not 1`);
    }
    return found[0] ?? {};
  };
  const deployment = one("Deployment");
  const service = one("Service");
  const policy = one("NetworkPolicy");

  const pod = deployment.spec?.template ?? {};
  const labels = pod.metadata?.labels ?? {};
  const containers = pod.spec?.containers ?? [];
  const replicas = deployment.spec?.replicas ?? 1;
  const ports = containers.flatMap((c) => c.ports ?? []);
  // Whether P, a number or a name, is the port that the server listens on.
  const isPort = (p) => ports.some((c) => (c.name === p || c.containerPort === p) && c.containerPort === serverPort);
  const check = (ok, what) => ok || problems.push(what);

  // The image's server listens on the build's port: the container says
  // so, and is ready once it is served there.
  check(ports.length > 0 && ports.every((p) => p.containerPort === serverPort),
    `the container's ports are ${ports.map((p) => p.containerPort).join(", ")}, not the server's ${serverPort}`);
  for (const c of containers) {
    check(isPort(c.readinessProbe?.tcpSocket?.port), `the container ${c.name} has no readiness probe on the server's port`);
  }

  check(selects(deployment.spec?.selector?.matchLabels, labels), "the Deployment's selector does not pick its own pods");

  // Callers outside the cluster reach it, and each replica sees the
  // caller's own address, which the limit of one address counts.
  check(service.spec?.type === "LoadBalancer", `the Service is of type ${service.spec?.type}, not LoadBalancer`);
  check(service.spec?.externalTrafficPolicy === "Local",
    `the Service's externalTrafficPolicy is ${service.spec?.externalTrafficPolicy}, not Local: the pods would see a node's address`);
  check(selects(service.spec?.selector, labels), "the Service picks none of the pods");
  check((service.spec?.ports ?? []).length > 0 && service.spec.ports.every((p) => isPort(p.targetPort ?? p.port)),
    "the Service's ports are not the container's");

  // The port in, from anywhere; nothing out.
  check(selects(policy.spec?.podSelector?.matchLabels, labels), "the NetworkPolicy picks none of the pods");
  const types = policy.spec?.policyTypes ?? [];
  check(types.includes("Ingress") && types.includes("Egress"), `the NetworkPolicy governs ${types.join(" and ") || "nothing"}, not both ways`);
  check(Array.isArray(policy.spec?.egress) && policy.spec.egress.length === 0, "the NetworkPolicy lets something out");
  const ingress = policy.spec?.ingress ?? [];
  check(ingress.length > 0 &&
      ingress.every((r) => (r.ports ?? []).length > 0 && r.ports.every((p) => isPort(p.port) && (p.protocol ?? "TCP") === "TCP")),
    "the NetworkPolicy lets in more than the server's port, or nothing");
  // A rule's from, where it has one, lets in only what it names: callers
  // from outside the cluster need every address.
  check(ingress.some((r) => (r.from ?? []).length === 0 ||
      r.from.some((f) => f.ipBlock?.cidr === "0.0.0.0/0" && (f.ipBlock.except ?? []).length === 0)),
    "the NetworkPolicy lets in no caller from outside the cluster");

  // No root, no privileges, no capabilities: the fields themselves, since
  // a runtime may run the image's user without them. No token for the
  // cluster's API, which the server never calls; the runtime's filter of
  // system calls; and limits, so that a flood of callers costs the node
  // no more than they say.
  check(pod.spec?.automountServiceAccountToken === false, "the pod is given a token of the cluster's API");
  // Its own network alone, and no word of the cluster's other Services
  // in its environment, which Kubernetes gives every pod unless told not
  // to.
  check(pod.spec?.hostNetwork !== true, "the pod shares the node's network (hostNetwork)");
  check(pod.spec?.enableServiceLinks === false, "the pod's environment is given every Service's address (enableServiceLinks)");
  for (const c of containers) {
    const s = { ...pod.spec?.securityContext, ...c.securityContext };
    const name = `the container ${c.name}`;
    check(s.runAsNonRoot === true, `${name} lacks runAsNonRoot`);
    check(s.runAsUser !== 0, `${name} runs as root`);
    check(Number.isInteger(s.runAsGroup) && s.runAsGroup !== 0, `${name} runs as group ${s.runAsGroup ?? "of the image"}, not a group of its own`);
    check(s.seccompProfile?.type === "RuntimeDefault", `${name}'s system calls are not filtered by the runtime's default`);
    check(c.resources?.limits?.cpu !== undefined, `${name} has no limit of processor`);
    check(c.resources?.limits?.memory !== undefined, `${name} has no limit of memory`);
    check((c.securityContext?.capabilities?.drop ?? []).includes("ALL"), `${name} does not drop ALL capabilities`);
    check((c.securityContext?.capabilities?.add ?? []).length === 0, `${name} adds capabilities`);
    check(s.allowPrivilegeEscalation === false, `${name} may gain privileges`);
    check(s.privileged !== true, `${name} is privileged`);
    check(s.readOnlyRootFilesystem === true, `${name}'s root is writable`);
  }

  // A stop takes at most the linger; the grace period outlasts it.
  const grace = pod.spec?.terminationGracePeriodSeconds ?? 30;
  check(grace > linger, `a grace period of ${grace} seconds ends a stop within its linger of ${linger}`);

  const mine = { objects, one, check, deployment, pod, labels, containers, replicas };
  ({ telnet: telnetProblems, ssh: sshProblems })[server](mine);
  return problems;
}

// bbsad-telnet keeps nothing: more than one replica, spread over the
// nodes, and a drain may evict one while leaving at least one up.
function telnetProblems({ one, check, pod, labels, replicas }) {
  check(replicas >= 2, `${replicas} replica: a node's failure takes the service`);
  check((pod.spec?.topologySpreadConstraints ?? []).some(
      (c) => c.topologyKey === "kubernetes.io/hostname" && selects(c.labelSelector?.matchLabels, labels)),
    "the replicas are not spread over the nodes");
  const budget = one("PodDisruptionBudget");
  check(selects(budget.spec?.selector?.matchLabels, labels), "the PodDisruptionBudget picks none of the pods");
  const limits = budget.spec ?? {};
  const allowed = limits.minAvailable !== undefined ? replicas - limits.minAvailable : limits.maxUnavailable;
  check(Number.isInteger(allowed) && allowed >= 1 && allowed < replicas,
    `the PodDisruptionBudget lets ${allowed} of ${replicas} replicas go at once: none would stay up, or none could be evicted`);
}

// bbsad-ssh keeps its host key, made at its first start, in a folder on a
// claim: one replica, since two starting at once could each make a key of
// their own; the old one stopped before the new one starts, which a
// rolling update would not wait for; the claim one that a node mounts
// alone, written by the server's user (by the pod's fsGroup in a cluster,
// by podman's annotations in podman kube play); no budget, which with one
// replica either blocks every drain or keeps nothing up; and the key
// itself nowhere in the manifest.
function sshProblems({ objects, one, check, deployment, pod, containers, replicas }) {
  check(replicas === 1, `${replicas} replicas share the host key's claim: two starting at once could each make a key`);
  check(deployment.spec?.strategy?.type === "Recreate",
    `the Deployment's strategy is ${deployment.spec?.strategy?.type ?? "RollingUpdate"}, not Recreate: a new replica would start beside the old one`);
  const budgets = objects.filter((o) => o?.kind === "PodDisruptionBudget").length;
  check(budgets === 0, `${budgets} PodDisruptionBudget of one replica: it blocks every drain or keeps nothing up`);

  const claim = one("PersistentVolumeClaim");
  const modes = claim.spec?.accessModes ?? [];
  check(modes.length > 0 && modes.every((m) => m === "ReadWriteOnce" || m === "ReadWriteOncePod"),
    `the claim's access modes are ${modes.join(", ") || "none"}, not ReadWriteOnce`);
  check(claim.spec?.resources?.requests?.storage !== undefined, "the claim asks for no storage");
  const volumes = (pod.spec?.volumes ?? []).filter((v) => v.persistentVolumeClaim?.claimName === claim.metadata?.name);
  for (const c of containers) {
    check((c.volumeMounts ?? []).some((m) => volumes.some((v) => v.name === m.name) && m.readOnly !== true),
      `the container ${c.name} does not write the host key's claim`);
  }
  const s = pod.spec?.securityContext ?? {};
  check(Number.isInteger(s.fsGroup) && s.fsGroup !== 0 && s.fsGroup === s.runAsGroup,
    `the pod's fsGroup is ${s.fsGroup}, not its group ${s.runAsGroup}: the server's user may not write the claim`);
  const annotations = claim.metadata?.annotations ?? {};
  check(annotations["volume.podman.io/uid"] === String(s.runAsUser) && annotations["volume.podman.io/gid"] === String(s.runAsGroup),
    `podman makes the claim a volume of ${annotations["volume.podman.io/uid"]}:${annotations["volume.podman.io/gid"]}, not the server's ${s.runAsUser}:${s.runAsGroup}`);

  // The key is made by the server, and stays on the claim.
  for (const o of objects) {
    check(o?.kind !== "Secret" && o?.kind !== "ConfigMap", `the manifest has a ${o?.kind}: the host key is made on the claim`);
  }
  check(!/PRIVATE KEY/.test(JSON.stringify(objects)), "the manifest holds a private key");
}

// Each check, shown to fail: one thing broken in a copy of the manifest,
// caught by that check's own words (a part of its message), not by any
// other check that the change happens to trip.
const podSpec = (m) => kind(m, "Deployment").spec.template.spec;
const container = (m) => podSpec(m).containers[0];
const broken = {
  "no runAsNonRoot": ["lacks runAsNonRoot", (m) => {
    delete podSpec(m).securityContext.runAsNonRoot;
  }],
  "a pod run as root": ["runs as root", (m) => {
    podSpec(m).securityContext.runAsUser = 0;
  }],
  "group root": ["runs as group 0", (m) => {
    podSpec(m).securityContext.runAsGroup = 0;
  }],
  "capabilities kept": ["does not drop ALL capabilities", (m) => {
    container(m).securityContext.capabilities.drop = [];
  }],
  "a capability added": ["adds capabilities", (m) => {
    container(m).securityContext.capabilities.add = ["NET_BIND_SERVICE"];
  }],
  "a privileged container": ["is privileged", (m) => {
    container(m).securityContext.privileged = true;
  }],
  "a writable root": ["root is writable", (m) => {
    container(m).securityContext.readOnlyRootFilesystem = false;
  }],
  "privilege escalation": ["may gain privileges", (m) => {
    container(m).securityContext.allowPrivilegeEscalation = true;
  }],
  "the node's network": ["shares the node's network", (m) => {
    podSpec(m).hostNetwork = true;
  }],
  "service links": ["given every Service's address", (m) => {
    delete podSpec(m).enableServiceLinks;
  }],
  "a Deployment that selects other pods": ["the Deployment's selector does not pick its own pods", (m) => {
    kind(m, "Deployment").spec.selector.matchLabels = { app: "other" };
  }],
  "a ClusterIP Service": ["not LoadBalancer", (m) => {
    delete kind(m, "Service").spec.type;
  }],
  "the nodes' addresses": ["externalTrafficPolicy is Cluster", (m) => {
    kind(m, "Service").spec.externalTrafficPolicy = "Cluster";
  }],
  "a Service for other pods": ["the Service picks none of the pods", (m) => {
    kind(m, "Service").spec.selector = { app: "other" };
  }],
  "a policy for other pods": ["the NetworkPolicy picks none of the pods", (m) => {
    kind(m, "NetworkPolicy").spec.podSelector.matchLabels = { app: "other" };
  }],
  "anything out": ["the NetworkPolicy lets something out", (m) => {
    kind(m, "NetworkPolicy").spec.egress = [{}];
  }],
  "no rule for what goes out": ["not both ways", (m) => {
    kind(m, "NetworkPolicy").spec.policyTypes = ["Ingress"];
  }],
  "every port in": ["lets in more than the server's port", (m) => {
    kind(m, "NetworkPolicy").spec.ingress = [{}];
  }],
  "UDP in": ["lets in more than the server's port", (m) => {
    kind(m, "NetworkPolicy").spec.ingress[0].ports[0].protocol = "UDP";
  }],
  "only the cluster's pods in": ["lets in no caller from outside the cluster", (m) => {
    kind(m, "NetworkPolicy").spec.ingress[0].from = [{ podSelector: {} }];
  }],
  "only one network in": ["lets in no caller from outside the cluster", (m) => {
    kind(m, "NetworkPolicy").spec.ingress[0].from = [{ ipBlock: { cidr: "10.0.0.0/8" } }];
  }],
  "another container port": ["the container's ports are 23", (m) => {
    container(m).ports[0].containerPort = 23;
  }],
  "a Service to another port": ["the Service's ports are not the container's", (m) => {
    kind(m, "Service").spec.ports[0].targetPort = 23;
  }],
  "no readiness probe": ["has no readiness probe", (m) => {
    delete container(m).readinessProbe;
  }],
  "a readiness probe on another port": ["has no readiness probe on the server's port", (m) => {
    container(m).readinessProbe.tcpSocket.port = 80;
  }],
  "the API's token": ["is given a token of the cluster's API", (m) => {
    delete podSpec(m).automountServiceAccountToken;
  }],
  "no system call filter": ["system calls are not filtered", (m) => {
    podSpec(m).securityContext.seccompProfile.type = "Unconfined";
  }],
  "no limit of processor": ["has no limit of processor", (m) => {
    delete container(m).resources.limits.cpu;
  }],
  "no limit of memory": ["has no limit of memory", (m) => {
    delete container(m).resources.limits.memory;
  }],
  "a grace period within the linger": ["ends a stop within its linger", (m) => {
    podSpec(m).terminationGracePeriodSeconds = linger;
  }],
  "not Kubernetes' schema": [/^Service [^ :]+: data\/[a-z]+\/ports\/0\/protocol /, (m) => {
    kind(m, "Service").spec.ports[0].protocol = "TELNET";
  }],
  "a kind Kubernetes lacks": ["Kubernetes has no networking.k8s.io/v1 NetworkPolicies", (m) => {
    kind(m, "NetworkPolicy").kind = "NetworkPolicies";
  }],
};
// Each server's own, shown to fail too.
const brokenOf = {
  telnet: {
    "no budget": ["0 objects of kind PodDisruptionBudget", (m) => m.splice(m.indexOf(kind(m, "PodDisruptionBudget")), 1)],
    "a budget that blocks a drain": ["none would stay up, or none could be evicted", (m) => {
      kind(m, "PodDisruptionBudget").spec.minAvailable = 2;
    }],
    "a budget for other pods": ["the PodDisruptionBudget picks none of the pods", (m) => {
      kind(m, "PodDisruptionBudget").spec.selector.matchLabels = {};
    }],
    "one replica": ["1 replica: a node's failure takes the service", (m) => {
      kind(m, "Deployment").spec.replicas = 1;
    }],
    "no replicas": ["1 replica: a node's failure takes the service", (m) => {
      delete kind(m, "Deployment").spec.replicas;
    }],
    "no spread": ["the replicas are not spread over the nodes", (m) => {
      delete podSpec(m).topologySpreadConstraints;
    }],
  },
  ssh: {
    "two replicas": ["2 replicas share the host key's claim", (m) => {
      kind(m, "Deployment").spec.replicas = 2;
    }],
    "a rolling update": ["not Recreate", (m) => {
      kind(m, "Deployment").spec.strategy = { type: "RollingUpdate" };
    }],
    "a budget": ["1 PodDisruptionBudget of one replica", (m) => {
      m.push({ apiVersion: "policy/v1", kind: "PodDisruptionBudget", metadata: { name: "bbsad-ssh" },
        spec: { minAvailable: 1, selector: { matchLabels: kind(m, "Deployment").spec.selector.matchLabels } } });
    }],
    "no claim": ["0 objects of kind PersistentVolumeClaim", (m) => m.splice(m.indexOf(kind(m, "PersistentVolumeClaim")), 1)],
    "a claim that many nodes write": ["the claim's access modes are ReadWriteMany", (m) => {
      kind(m, "PersistentVolumeClaim").spec.accessModes = ["ReadWriteMany"];
    }],
    "a claim both ReadWriteOnce and ReadWriteMany": ["the claim's access modes are ReadWriteOnce, ReadWriteMany", (m) => {
      kind(m, "PersistentVolumeClaim").spec.accessModes = ["ReadWriteOnce", "ReadWriteMany"];
    }],
    "a claim of no storage": ["the claim asks for no storage", (m) => {
      delete kind(m, "PersistentVolumeClaim").spec.resources;
    }],
    "the host key's folder in the pod alone": ["does not write the host key's claim", (m) => {
      podSpec(m).volumes[0] = { name: "host-key", emptyDir: {} };
    }],
    "another claim": ["does not write the host key's claim", (m) => {
      podSpec(m).volumes[0].persistentVolumeClaim.claimName = "other";
    }],
    "the claim read-only": ["does not write the host key's claim", (m) => {
      container(m).volumeMounts[0].readOnly = true;
    }],
    "no fsGroup": ["the pod's fsGroup is undefined", (m) => {
      delete podSpec(m).securityContext.fsGroup;
    }],
    "podman's volume root's": ["podman makes the claim a volume of 0:", (m) => {
      kind(m, "PersistentVolumeClaim").metadata.annotations["volume.podman.io/uid"] = "0";
    }],
    "podman's volume of group root": [/^podman makes the claim a volume of [0-9]+:0,/, (m) => {
      kind(m, "PersistentVolumeClaim").metadata.annotations["volume.podman.io/gid"] = "0";
    }],
    "the key in a Secret": ["the manifest has a Secret", (m) => {
      m.push({ apiVersion: "v1", kind: "Secret", metadata: { name: "bbsad-ssh-key" },
        data: { ssh_host_ed25519_key: "AAAA" } });
    }],
    "a ConfigMap": ["the manifest has a ConfigMap", (m) => {
      m.push({ apiVersion: "v1", kind: "ConfigMap", metadata: { name: "bbsad-ssh-key" },
        data: { note: "no key here" } });
    }],
    "the key in the container's environment": ["the manifest holds a private key", (m) => {
      container(m).env = [{ name: "KEY",
        value: "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n" }];
    }],
  },
};
Object.assign(broken, brokenOf[server]);
function kind(m, k) {
  return m.find((o) => o.kind === k);
}

const problems = async (m) => [...(await schemaProblems(m)), ...clusterProblems(m)];
let fail = false;
for (const p of await problems(manifest)) {
  console.error(`FAIL: ${manifestPath}: ${p}`);
  fail = true;
}
for (const [what, [words, breakIt]] of Object.entries(broken)) {
  const copy = structuredClone(manifest);
  breakIt(copy);
  const found = await problems(copy);
  if (!found.some((p) => (typeof words === "string" ? p.includes(words) : words.test(p)))) {
    console.error(`FAIL: a manifest with ${what} is not caught by its check (${words}): ${found.join("; ") || "it passes"}`);
    fail = true;
  }
}
if (!fail) {
  console.log(`${manifestPath}: ${manifest.map((o) => o.kind).join(", ")}, valid against Kubernetes' schema and fit for a cluster; each of ${Object.keys(broken).length} faults caught`);
}
process.exit(fail ? 1 : 0);
