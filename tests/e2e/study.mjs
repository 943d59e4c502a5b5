// Study records for the end-to-end tests of the graph and the search, stored through the
// real commands: an account, two sessions with subjects, a conversation whose tutor reply
// taught ideas, the ideas with their premise links, and a document with page texts.
import assert from "node:assert/strict";
import { inPage, makeHome, signUp, startApp } from "./harness.mjs";

const fence = (body) => "```zq-learned\n" + JSON.stringify(body) + "\n```";

// [id, label, statement, premise ids]
export const ALGEBRA = [
  ["funcao", "Função", "Uma regra que liga cada entrada a uma única saída.", []],
  ["dominio", "Domínio", "O conjunto das entradas de uma função.", ["funcao"]],
  ["imagem", "Imagem", "O conjunto das saídas que a função alcança.", ["funcao"]],
  ["funcao-afim", "Função afim", "Uma função da forma $f(x) = ax + b$.", ["funcao"]],
  [
    "coef-angular",
    "Coeficiente angular",
    "O número $a$ de $f(x) = ax + b$: quanto $f$ sobe por unidade de $x$.",
    ["funcao-afim"],
  ],
  ["coef-linear", "Coeficiente linear", "O número $b$: onde a reta corta o eixo $y$.", ["funcao-afim"]],
  ["raiz", "Raiz", "O $x$ em que $f(x) = 0$.", ["funcao", "imagem"]],
  [
    "raiz-afim",
    "Raiz da função afim",
    "Em $ax + b = 0$, $x = -b/a$ quando $a \\neq 0$.",
    ["raiz", "coef-angular", "coef-linear"],
  ],
  ["crescente", "Função crescente", "Quando $a > 0$, $f$ cresce com $x$.", ["coef-angular"]],
  ["decrescente", "Função decrescente", "Quando $a < 0$, $f$ diminui com $x$.", ["coef-angular"]],
  ["grafico-reta", "Gráfico é uma reta", "O gráfico de uma função afim é uma reta.", ["funcao-afim"]],
  ["inclinacao", "Inclinação", "A tangente do ângulo da reta com o eixo $x$ é $a$.", ["grafico-reta", "coef-angular"]],
];
export const PHYSICS = [
  ["forca", "Força", "Uma interação que muda o movimento de um corpo.", []],
  ["massa", "Massa", "A medida da inércia de um corpo.", []],
  ["inercia", "Primeira lei", "Sem força resultante, a velocidade não muda.", ["forca"]],
  ["segunda-lei", "Segunda lei", "$F = m a$: a força resultante é massa vezes aceleração.", ["forca", "massa"]],
  ["acao-reacao", "Terceira lei", "A toda ação corresponde uma reação igual e oposta.", ["forca"]],
  ["peso", "Peso", "A força da gravidade sobre um corpo: $P = m g$.", ["segunda-lei", "massa"]],
];

/** The app in a fresh home against a stand-in server, with a new account signed in. */
export async function startSignedIn(prefix, email) {
  const app = await startApp(makeHome(prefix));
  await signUp(app.driver, email);
  return app;
}

/**
 * Stores a session with a subject whose tutor reply taught `ideas`; answers
 * {session, reply} (ids).
 */
export async function storeLesson(driver, { title, goal, subject, ideas, reply }) {
  const nodes = ideas.map(([id, label, statement]) => ({ id, label, statement }));
  const edges = ideas.flatMap(([id, , , premises]) => premises.map((src) => ({ src, dst: id })));
  const text = `${reply}\n\n${fence({ ideas: nodes.map((n) => n.id) })}`;
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: ${JSON.stringify(title)}, goal: ${JSON.stringify(goal)}, mode: "teach", docId: null });
     await v.invoke("session_set_subject", { id: s.id, subject: ${JSON.stringify(subject)} });
     await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: ${JSON.stringify(`Quero entender: ${goal}`)} } });
     const m = await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: ${JSON.stringify(text)} } });
     await v.invoke("graph_upsert", { sessionId: s.id, nodes: ${JSON.stringify(nodes)}, edges: ${JSON.stringify(edges)} });
     return { session: s.id, reply: m.id };`,
  );
  assert.equal(r.error, undefined);
  return r.value;
}

/** Stores a session opened with `goal` and answered by the tutor's `reply`; answers its id. */
export async function storeConversation(driver, { title, goal, reply }) {
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: ${JSON.stringify(title)}, goal: ${JSON.stringify(goal)}, mode: "teach", docId: null });
     await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: ${JSON.stringify(`Quero entender: ${goal}`)} } });
     await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: ${JSON.stringify(reply)} } });
     return s.id;`,
  );
  assert.equal(r.error, undefined, r.error);
  return r.value;
}

/** Stores a document from page texts; answers its id. */
export async function storeDocument(driver, title, pages) {
  const r = await inPage(
    driver,
    `const d = await window.__VARDEL__.invoke("doc_create", { input: { title: ${JSON.stringify(title)},
       file_name: "livro.pdf", pages: ${JSON.stringify(pages)}, outline: [] } });
     return d.id;`,
  );
  assert.equal(r.error, undefined);
  return r.value;
}

/** Reloads the page, which reads the account and the lists again, and waits for the application. */
export async function reload(driver, By) {
  await driver.navigate().refresh();
  await driver.wait(async () => driver.executeScript("return !!window.__VARDEL__"), 20000);
  await driver.wait(async () => (await driver.findElements(By.css(".app"))).length === 1, 20000);
}

/** The current route, as the stage writes it. */
export async function routeOf(driver) {
  return JSON.parse(await driver.executeScript(`return document.querySelector(".stage")?.dataset.route ?? "null"`));
}
