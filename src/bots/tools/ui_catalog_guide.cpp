#include "bots/tools/ui_catalog_guide.hpp"

namespace tarn::bots::tools {

// Model-facing, in Brazilian Portuguese like the bots' shared rules.
const std::string_view kUiCatalogGuide = R"guide(GUIA DO CATÁLOGO tarn-ui

Use bot_ui_catalog para saber o que pode desenhar no chat. Sem query, ela lista os componentes renderizáveis; com o nome de um componente na query (por exemplo "Slider"), ela mostra o esquema completo das props dele. Dos módulos do UI SDK, só os resultados que trazem um component estão prontos para uso; um módulo com component null não aparece no chat.

Como escrever uma interface: no nível raiz da resposta (fora de listas e citações), abra um bloco de código Markdown cujo info string é exatamente tarn-ui e ponha nele um único objeto JSON com "root" (a chave do elemento raiz), "elements" (um objeto que liga cada chave a um elemento; cada elemento tem "type", "props" e "children", uma lista de chaves) e, quando precisar, "state" (o estado local inicial do bloco).

Notas de progresso: antes de montar uma interface ou uma resposta longa, escreva no nível raiz um bloco curto com o info string tarn-progress dizendo à pessoa, em uma ou duas frases e no idioma da conversa, o que está preparando. É um resumo público do progresso, sem raciocínio privado. Cada interface independente vai em seu próprio bloco tarn-ui, fechado antes do próximo, porque o Tarn mostra cada bloco assim que ele fica completo.

Regras gerais:
- Cada elemento tem exatamente type, props e children.
- Chaves de elemento em camelCase ASCII: letras, dígitos e hífen, começando por letra minúscula, dígito ou hífen, com até 64 caracteres. Nunca use nomes de membros embutidos de objetos, como constructor ou toString. Cada elemento fica sob um único pai.
- Use só componentes do catálogo, com os nomes exatos abaixo.
- Props são dados simples. Escreva toda prop não marcada como opcional, mesmo as que têm padrão. Uma prop fora da lista ou um valor fora do intervalo invalida a interface inteira.
- Controles locais editam só o estado do bloco. Um Form envia seus valores no chat direto depois de um clique explícito no botão.
- Autorizações passam pelo fluxo do próprio Tarn, nunca por uma interface.
- O texto da resposta vai antes ou depois do bloco, não dentro dele.
- Limites: 80 elementos, 8 níveis de profundidade, 40 filhos por elemento e cerca de 12 mil caracteres de texto no total.

COMPONENTES

Layout
- Stack: coluna de blocos. gap: "sm", "md" ou "lg" (padrão "md").
- Row: linha de blocos lado a lado. gap: "sm", "md" ou "lg" (padrão "md"); wrap: booleano (padrão false), quebra a linha quando falta espaço.
- Card: superfície com borda que agrupa blocos. title (opcional): 1 a 120 caracteres.

Texto
- Heading: título de seção. text: 1 a 200 caracteres; level: o número 2 ou 3 (padrão 2).
- Text: parágrafo de texto simples, sem Markdown. text: 1 a 4000 caracteres; tone: "default" ou "muted" (padrão "default").

Tabela
- Table: tabela com cabeçalho e filhos TableRow. headers: até 8 textos de 1 a 80 caracteres; rows: até 50 linhas de até 8 textos de até 200 caracteres, só para respostas antigas; escreva [].
- TableRow: uma linha dentro de Table, sem props; seus filhos são TableCell.
- TableCell: uma célula dentro de TableRow, que compõe texto, caixas de seleção, campos e outros blocos. heading: booleano (padrão false), marca a célula de cabeçalho; align: "left" ou "right" (padrão "left").

Estado local, controles e valores calculados
O estado é um objeto plano em "state". Um controle se liga a um valor dele por bind, escrito "/nome": uma barra, uma letra minúscula e até 63 letras minúsculas, dígitos ou hífens. Em props de Value e Copy, {"$state": "/nome"} lê o valor atual, e {"$computed": "sum", "args": [...]} calcula com as operações sum, multiply, subtract, divide e concat; os args podem ser números, textos, referências $state ou outros $computed.
- Checkbox: caixa de seleção ligada a um booleano. label: 1 a 120 caracteres; bind.
- Switch: interruptor ligado a um booleano. label: 1 a 120 caracteres; bind.
- NumberInput: campo numérico ligado a um número. label: 1 a 120 caracteres; bind; min (padrão 0); max (padrão 100); step: maior que 0 (padrão 1).
- Slider: controle deslizante ligado a um número. label: 1 a 120 caracteres; bind; min (padrão 0); max (padrão 100); step: maior que 0 (padrão 1); unit (opcional): até 24 caracteres.
- Input: campo de texto ligado a um texto. label: 1 a 120 caracteres; bind; placeholder (opcional): 1 a 120 caracteres.
- Select: lista suspensa ligada a uma das opções; texto vazio quer dizer nada escolhido. label: 1 a 120 caracteres; bind; options: 1 a 24 textos de 1 a 80 caracteres.
- Value: mostra um valor, com moeda ou unidade, e pode mostrar um cálculo. label: 1 a 120 caracteres; value: número ou texto de até 200 caracteres; currency (opcional): "BRL", "USD", "EUR" ou "GBP"; locale: "pt-BR", "en-US", "es-ES" ou "fr-FR" (padrão "en-US"); unit (opcional): até 24 caracteres; digits: inteiro de 0 a 4 (padrão 2).
- Copy: copia seu texto, que pode ser calculado, quando a pessoa clica. label: 1 a 100 caracteres; text: 1 a 4000 caracteres.
- Collapsible: seção que abre e fecha, com quaisquer blocos dentro. label: 1 a 120 caracteres; initiallyOpen: booleano (padrão false).
- Divider: linha horizontal de separação, sem props.

Formulário
- Form: agrupa campos e um botão; o botão envia as escolhas como texto. title (opcional): 1 a 120 caracteres; submitLabel: 1 a 40 caracteres. Um único botão por Form e nunca um Form dentro de outro.
- ChoiceField: escolha de uma opção, ou de várias com multiple. Só dentro de Form. label: 1 a 120 caracteres; options: 1 a 12 textos de 1 a 80 caracteres; multiple: booleano (padrão false).
- TextField: resposta em texto. Só dentro de Form. label: 1 a 120 caracteres; placeholder (opcional): 1 a 120 caracteres; multiline: booleano (padrão false).

Gráfico simples
Coordenadas de 0 a 800, a partir do canto de cima à esquerda. Tons: "default", "muted", "added", "modified", "removed", "agent" e "grid".
- Svg: área de desenho. label: 1 a 120 caracteres; width: inteiro de 40 a 800; height: inteiro de 40 a 600.
- Line: reta. x1, y1, x2 e y2: de 0 a 800; tone (padrão "default"); width: de 1 a 4 (padrão 1).
- Rect: retângulo preenchido. x, y, width e height: de 0 a 800; tone (padrão "default"); detail (opcional): {"label": 1 a 120 caracteres, "value": 1 a 80 caracteres}, que a pessoa inspeciona ao apontar ou tocar.
- Circle: círculo preenchido. cx e cy: de 0 a 800; r: de 1 a 400; tone (padrão "default"); detail (opcional): {"label": 1 a 120 caracteres, "value": 1 a 80 caracteres}.
- Label: texto curto no desenho. x e y: de 0 a 800; text: 1 a 80 caracteres; tone (padrão "muted").

QUEM PODE TER FILHOS
- Stack, Row, Card, Collapsible e TableCell aceitam quaisquer blocos, menos os campos de Form e as formas de Svg.
- Form aceita os mesmos blocos e os campos ChoiceField e TextField, mas nunca outro Form.
- Table aceita só TableRow; TableRow aceita só TableCell.
- Svg aceita só Line, Rect, Circle e Label, que só vivem dentro dele.
- Os demais não têm filhos: escreva "children": [].

AMOSTRAS

Escolha única com botão:
--- spec
{"root":"f","elements":{"f":{"type":"Form","props":{"submitLabel":"Confirmar"},"children":["turno"]},"turno":{"type":"ChoiceField","props":{"label":"Qual turno prefere?","options":["Manhã","Tarde","Noite"],"multiple":false},"children":[]}}}
--- fim

Formulário com texto e múltipla escolha:
--- spec
{"root":"f","elements":{"f":{"type":"Form","props":{"title":"Sobre o evento","submitLabel":"Enviar"},"children":["nome","temas"]},"nome":{"type":"TextField","props":{"label":"Seu nome","multiline":false},"children":[]},"temas":{"type":"ChoiceField","props":{"label":"Temas de interesse","options":["Design","Dados","Infra"],"multiple":true},"children":[]}}}
--- fim

Tabela em um card:
--- spec
{"root":"c","elements":{"c":{"type":"Card","props":{"title":"Entregas"},"children":["t"]},"t":{"type":"Table","props":{"headers":["Item","Status"],"rows":[]},"children":["r1"]},"r1":{"type":"TableRow","props":{},"children":["a","b"]},"a":{"type":"TableCell","props":{"heading":false,"align":"left"},"children":["ta"]},"ta":{"type":"Text","props":{"text":"Login","tone":"default"},"children":[]},"b":{"type":"TableCell","props":{"heading":false,"align":"right"},"children":["tb"]},"tb":{"type":"Text","props":{"text":"Pronto","tone":"muted"},"children":[]}}}
--- fim

Gráfico compacto com grade e barras inspecionáveis:
--- spec
{"root":"g","elements":{"g":{"type":"Svg","props":{"label":"Vendas","width":240,"height":120},"children":["base","jan","fev"]},"base":{"type":"Line","props":{"x1":0,"y1":100,"x2":240,"y2":100,"tone":"grid","width":1},"children":[]},"jan":{"type":"Rect","props":{"x":40,"y":40,"width":50,"height":60,"tone":"agent","detail":{"label":"Janeiro","value":"60"}},"children":[]},"fev":{"type":"Rect","props":{"x":140,"y":20,"width":50,"height":80,"tone":"added","detail":{"label":"Fevereiro","value":"80"}},"children":[]}}}
--- fim

Calculadora com controles locais e total em BRL:
--- spec
{"root":"s","state":{"preco":30,"qtd":2},"elements":{"s":{"type":"Stack","props":{"gap":"md"},"children":["p","q","total"]},"p":{"type":"NumberInput","props":{"label":"Preço","bind":"/preco","min":0,"max":1000,"step":1},"children":[]},"q":{"type":"Slider","props":{"label":"Quantidade","bind":"/qtd","min":1,"max":10,"step":1},"children":[]},"total":{"type":"Value","props":{"label":"Total","value":{"$computed":"multiply","args":[{"$state":"/preco"},{"$state":"/qtd"}]},"currency":"BRL","locale":"pt-BR","digits":2},"children":[]}}}
--- fim)guide";

}  // namespace tarn::bots::tools
