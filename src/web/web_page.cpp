// SPDX-License-Identifier: BSD-2-Clause
// The page, as one raw string: HTML, then its CSS, then its JavaScript (no
// framework: a few hundred lines draw every chart as SVG, and the page
// works on a machine without internet).
#include "web/web_page.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Woverlength-strings"
#endif

namespace quastro {

namespace {

// Draws the receiver's state, the live and history charts and the status page in the browser. The
// script opens the event stream, then fetches live and history; loadLive merges its rows with
// points already streamed, sorts them and drops repeated times, so either may arrive first.
// Handlers store each event, and one-second timers redraw from that store, while the history is
// fetched again each minute. Rows are read by index, so their column order must match the
// server's. The handlers find elements by id, so markup and script change together. The text must
// not contain the raw string's closing delimiter.
constexpr std::string_view kPage = R"QWEB(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>quastro web</title>
<style>
:root{--bg:#f6f7f9;--fg:#1c2430;--muted:#5b6675;--card:#fff;--line:#d5dae1;--ok:#147a3d;--warn:#b35c00;--bad:#b3261e;--blue:#0000a8;--grey:#a8a8a8}
@media (prefers-color-scheme:dark){:root{--bg:#14181e;--fg:#e3e7ec;--muted:#9aa5b3;--card:#1d232b;--line:#36404c}}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:var(--bg);color:var(--fg)}
header{padding:10px 16px;border-bottom:1px solid var(--line);display:flex;flex-wrap:wrap;gap:4px 16px;align-items:baseline}
header h1{font-size:18px;margin:0}
header .sub{color:var(--muted);font-size:13px}
main{padding:12px 16px;max-width:1400px;margin:0 auto}
#banner{background:var(--bad);color:#fff;padding:8px 16px;font-weight:600}
#banner[hidden]{display:none}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:8px}
.card{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:8px 10px}
.card .k{color:var(--muted);font-size:12px;text-transform:uppercase;letter-spacing:.04em}
.card .v{font-size:20px;font-weight:600;font-variant-numeric:tabular-nums;word-break:break-word}
.card.wide{grid-column:span 2}
.s-locked{color:var(--ok)}.s-holdover,.s-recovery{color:var(--warn)}.s-power-up{color:var(--muted)}
.yes{color:var(--ok)}.no{color:var(--bad)}
h2{font-size:16px;margin:18px 0 8px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,440px),1fr));gap:10px}
figure.chart{margin:0;background:var(--card);border:1px solid var(--line);border-radius:6px;padding:4px}
figure.chart svg{width:100%;height:auto;display:block}
svg text{fill:var(--fg);font-size:11px;font-family:system-ui,sans-serif}
svg .axis{stroke:var(--muted);stroke-width:1}
svg .gridl{stroke:var(--line);stroke-width:1}
svg .ev{stroke:var(--warn);stroke-width:1;stroke-dasharray:3 3}
svg .none{fill:var(--muted)}
.spans button,#show-page{font:inherit;padding:4px 12px;margin:0 4px 4px 0;border:1px solid var(--line);border-radius:4px;background:var(--card);color:var(--fg);cursor:pointer}
.spans button[aria-pressed=true]{background:var(--fg);color:var(--bg)}
#events{font-size:13px;padding-left:20px;max-height:240px;overflow:auto}
#events .state{color:var(--warn)}
.muted{color:var(--muted);font-size:13px}
#status-page b{color:#fff;font-weight:400}
#status-page{background:var(--blue);color:var(--grey);font:13px/1.2 ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;padding:8px;overflow-x:auto;white-space:pre;border-radius:4px;max-width:100%}
#status-page[hidden]{display:none}
footer{color:var(--muted);font-size:12px;padding:16px}
</style>
</head>
<body>
<div id="banner" role="alert" hidden></div>
<header><h1>quastro web</h1><span class="sub" id="device">-</span><span class="sub" id="release"></span><span class="sub" id="link">connecting...</span></header>
<main>
<section class="cards" aria-label="receiver">
<div class="card"><div class="k">State</div><div class="v" id="state">-</div></div>
<div class="card"><div class="k">TFOM</div><div class="v" id="tfom">-</div></div>
<div class="card"><div class="k">FFOM</div><div class="v" id="ffom">-</div></div>
<div class="card"><div class="k">Satellites tracked</div><div class="v" id="satellites">-</div></div>
<div class="card wide"><div class="k">UTC of the latest code</div><div class="v" id="utc">-</div></div>
<div class="card"><div class="k">Offset sent to chrony</div><div class="v" id="offset">-</div></div>
<div class="card"><div class="k">Outputs valid</div><div class="v" id="valid">-</div></div>
<div class="card"><div class="k">Leap</div><div class="v" id="leap">-</div></div>
<div class="card"><div class="k">1PPS TI</div><div class="v" id="ti">-</div></div>
<div class="card"><div class="k">EFC</div><div class="v" id="efc">-</div></div>
<div class="card"><div class="k">Holdover</div><div class="v" id="holdover">-</div></div>
</section>
<h2>The keeper</h2>
<section class="cards" aria-label="keeper">
<div class="card wide"><div class="k">Receiver port</div><div class="v" id="keeper-port">-</div></div>
<div class="card wide"><div class="k">chrony's socket</div><div class="v" id="keeper-chrony">-</div></div>
<div class="card"><div class="k">Samples sent</div><div class="v" id="keeper-samples">-</div></div>
<div class="card"><div class="k">Last sample</div><div class="v" id="keeper-age">-</div></div>
</section>
<div id="charts">
<h2>The last hour, live</h2>
<div class="grid" id="live-charts"></div>
<h2>History</h2>
<div class="spans" role="group" aria-label="span"><button data-span="24h" aria-pressed="true">24 h</button><button data-span="7d">7 d</button><button data-span="30d">30 d</button><button data-span="all">all</button></div>
<p class="muted" id="history-info">reading...</p>
<div class="grid" id="history-charts"></div>
<h2>Events</h2>
<ol id="events"></ol>
</div>
<h2>Status page</h2>
<p><button id="show-page">Show the status page</button> <span class="muted" id="page-age"></span></p>
<pre id="status-page" hidden></pre>
</main>
<footer id="foot">Updated live by server-sent events from quastro web, which reads the keeper's stream and the health history; it sends the receiver nothing.</footer>
<script>
"use strict";
const $=id=>document.getElementById(id);
const live={health:[],offset:[]};
let span="24h",hist=null,pageShown=false,page=null,pageAt=0,keeperUp=false,liveDirty=true;
const LIVE_S=3600;
function fmt(v,d){return v==null||!isFinite(v)?"-":Number(v).toFixed(d)}
function num(v){return typeof v==="number"&&isFinite(v)?v:null}
function set(id,text,cls){const e=$(id);e.textContent=text;if(cls!==undefined)e.className="v "+cls}
function yesno(b){return b==null?"-":(b?"yes":"no")}
function utcText(s){return s?s.replace("T"," ").replace("Z"," UTC"):"-"}
function tsec(s){const t=Date.parse(s);return isFinite(t)?t/1000:null}
function us(v){if(v==null)return"-";const a=Math.abs(v);return a>=1000?(v/1000).toFixed(3)+" ms":v.toFixed(a>=100?0:a>=10?1:2)+" \u00b5s"}
function dur(s){if(s==null)return"-";s=Math.round(s);if(s<120)return s+" s";if(s<7200)return Math.round(s/60)+" min";if(s<172800)return(s/3600).toFixed(1)+" h";return(s/86400).toFixed(1)+" d"}
// ---- the stream -------------------------------------------------------------
function onLink(o){keeperUp=o.up;const b=$("banner");
 if(o.up){b.hidden=true;set("link","keeper at "+o.socket)}
 else{b.hidden=false;b.textContent="The keeper cannot be reached ("+(o.why||"?")+"); tried again every "+(o.retry_s||2)+" s. The values below are the last ones seen.";set("link","no keeper")}
 $("foot").dataset.position=o.position_shown?"shown":"masked"}
function onVersion(o){set("release","keeper "+(o.release||"?"))}
let keeper=null,keeperAt=0,lastSampleAt=0;
let keeperOld=0;
function onKeeper(o){keeper=o;keeperAt=Date.now()-keeperOld*1000;keeperOld=0;drawKeeper()}
function drawKeeper(){const o=keeper;if(!o)return;const up=keeperUp?(Date.now()-keeperAt)/1000:0;set("device",o.device||"-");
 let p=(o.port||"-").replace("_"," ");if(o.since_s!=null)p+=" for "+dur(o.since_s+up);if(o.why)p+=": "+o.why;
 set("keeper-port",p,o.port==="open"?"yes":"no");
 let c=(o.chrony_socket||"-")+" "+(o.chrony||"").replace("_"," ");if(o.chrony_why)c+=" ("+o.chrony_why+")";
 set("keeper-chrony",c,o.chrony==="listening"?"yes":"no");
 set("keeper-samples",(o.samples_sent??"-")+" ("+(o.samples_refused??0)+" not taken)");
 // The last sample: the latest code accepted (its offset went to chrony),
 // else the keeper's own word for it.
 const age=lastSampleAt?(Date.now()-lastSampleAt)/1000:(o.sample_age_s==null?null:o.sample_age_s+up);
 set("keeper-age",age==null?"-":dur(age)+" ago")}
function onHealth(o){const st=o.state||"-";set("state",st,"s-"+st);
 set("tfom",o.tfom??"-");set("ffom",o.ffom??"-");set("satellites",o.satellites??"-");
 set("valid",yesno(o.valid),o.valid==null?"":(o.valid?"yes":"no"));set("leap",o.leap??"-");
 set("ti",o.ti_ns==null?"-":fmt(o.ti_ns,1)+" ns");set("efc",o.efc_percent==null?"-":fmt(o.efc_percent,2)+" %");
 set("holdover",o.holdover_s==null?"-":dur(o.holdover_s)+(o.predict_us!=null?" (\u00b1"+o.predict_us+" \u00b5s)":""));
 const t=tsec(o.time);if(t!=null&&(!live.health.length||t>live.health[live.health.length-1][0])){
  live.health.push([t,num(o.ti_ns),num(o.efc_percent),num(o.tfom),num(o.ffom),num(o.satellites)]);liveDirty=true}}
function onTime(o){set("utc",utcText(o.time));
 if(o.offset!=null){lastSampleAt=Date.now();set("offset",us(o.offset*1e6));const t=tsec(o.time);
  if(t!=null&&(!live.offset.length||t>live.offset[live.offset.length-1][0])){live.offset.push([t,o.offset*1e6]);liveDirty=true}}
 else set("offset",o.verdict==="accepted"?"-":o.verdict+(o.why?" ("+o.why+")":""))}
function onPage(o){page=o;pageAt=Date.now();if(pageShown)drawPage()}
function connect(){const es=new EventSource("events");
 const on=(n,f)=>es.addEventListener(n,e=>{try{f(JSON.parse(e.data))}catch(x){console.warn(n,x)}});
 on("kept",o=>{keeperOld=o.keeper_s||0});on("link",onLink);on("version",onVersion);on("keeper",onKeeper);on("health",onHealth);on("time",onTime);on("page",onPage);
 es.onerror=()=>{if(es.readyState!==1){const b=$("banner");b.hidden=false;b.textContent="quastro web cannot be reached; trying again.";set("link","no quastro web")}};
 es.onopen=()=>{if(keeperUp)$("banner").hidden=true}}
// ---- the charts ---------------------------------------------------------------
// A narrower drawing on a phone, so that its text stays readable.
let W=innerWidth<640?380:600;const H=230,ML=62,MR=14,MT=24,MB=36,COLORS=["#1f6fd1","#d1551f","#2e9e4f","#8b3fc2"];
function esc(s){return String(s).replace(/[&<>"]/g,c=>({"&":"&amp;","<":"&lt;",">":"&gt;",'"':"&quot;"}[c]))}
function niceTicks(lo,hi,n){if(!(hi>lo)){const d=Math.abs(lo)*0.1||1;lo-=d;hi+=d}
 const raw=(hi-lo)/n,p=Math.pow(10,Math.floor(Math.log10(raw))),f=raw/p,step=(f<1.5?1:f<3?2:f<7?5:10)*p;
 const out=[];for(let v=Math.ceil(lo/step)*step;v<=hi+step*1e-9;v+=step)out.push(Math.abs(v)<step*1e-9?0:v);return{lo,hi,ticks:out,step}}
function tickLabel(v,step){const d=step>=1?0:Math.min(6,Math.ceil(-Math.log10(step)));return v.toFixed(d)}
function timeTicks(lo,hi){const steps=[5,10,15,30,60,300,600,900,1800,3600,7200,10800,21600,43200,86400,172800,604800,1209600,2592000];
 let step=steps[steps.length-1];for(const s of steps)if((hi-lo)/s<=(W<500?4:6)){step=s;break}
 const out=[];for(let v=Math.ceil(lo/step)*step;v<=hi;v+=step)out.push(v);
 const f=v=>{const d=new Date(v*1000).toISOString();return step>=86400?d.slice(5,10):(hi-lo>86400?d.slice(5,10)+" "+d.slice(11,16):step<60?d.slice(11,19):d.slice(11,16))};
 return out.map(v=>[v,f(v)])}
function logTicks(lo,hi){const out=[];for(let e=Math.floor(Math.log10(lo));e<=Math.ceil(Math.log10(hi));e++){const v=Math.pow(10,e);if(v>=lo*0.999&&v<=hi*1.001)out.push([v,"1e"+e])}return out}
// o: {title, unit, series:[{name, pts:[[x,y],...]}], xlog, ylog, xlabel, marks:[[t,text]], bars, xr:[lo,hi]}
function chart(o){let xs=[],ys=[],n=0;
 for(const s of o.series)for(const p of s.pts){if(p[1]==null||!isFinite(p[1])||(o.ylog&&p[1]<=0))continue;xs.push(p[0]);ys.push(p[1]);
  if(o.bars&&p[2]!=null){ys.push(p[1]+p[2]);if(!o.ylog||p[1]-p[2]>0)ys.push(p[1]-p[2])}n++}
 const pw=W-ML-MR,ph=H-MT-MB;let svg="";
 const legend=o.series.length>1?o.series.map((s,i)=>`<tspan fill="${COLORS[i]}"> \u25a0 ${esc(s.name)}</tspan>`).join(""):"";
 svg+=`<text x="${ML}" y="15" font-weight="600">${esc(o.title)} (${esc(o.unit)})${legend}</text>`;
 if(!n){svg+=`<text class="none" x="${ML+pw/2}" y="${MT+ph/2}" text-anchor="middle">no values yet</text>`;
  return`<figure class="chart" data-points="0" data-title="${esc(o.title)}"><svg viewBox="0 0 ${W} ${H}" role="img" aria-label="${esc(o.title)}">${svg}</svg></figure>`}
 let xlo=o.xr?o.xr[0]:Math.min(...xs),xhi=o.xr?o.xr[1]:Math.max(...xs);if(!(xhi>xlo)){if(o.xlog){xlo/=2;xhi*=2}else{xlo-=30;xhi+=30}}
 let ylo=Math.min(...ys),yhi=Math.max(...ys);
 let yt;if(o.ylog){ylo=Math.pow(10,Math.floor(Math.log10(ylo)));yhi=Math.pow(10,Math.ceil(Math.log10(yhi)));if(yhi<=ylo)yhi=ylo*10;yt=logTicks(ylo,yhi)}
 else{const t=niceTicks(ylo,yhi,5);ylo=Math.min(t.lo,t.ticks[0]);yhi=Math.max(t.hi,t.ticks[t.ticks.length-1]);yt=t.ticks.map(v=>[v,tickLabel(v,t.step)])}
 let xt;if(o.xlog){xlo=Math.pow(10,Math.floor(Math.log10(xlo)));xhi=Math.pow(10,Math.ceil(Math.log10(xhi)));if(xhi<=xlo)xhi=xlo*10;xt=logTicks(xlo,xhi)}else xt=timeTicks(xlo,xhi);
 const X=v=>ML+(o.xlog?(Math.log10(v)-Math.log10(xlo))/(Math.log10(xhi)-Math.log10(xlo)):(v-xlo)/(xhi-xlo))*pw;
 const Y=v=>MT+ph-(o.ylog?(Math.log10(v)-Math.log10(ylo))/(Math.log10(yhi)-Math.log10(ylo)):(v-ylo)/(yhi-ylo))*ph;
 for(const [v,l] of yt){const y=Y(v).toFixed(1);svg+=`<line class="gridl" x1="${ML}" x2="${ML+pw}" y1="${y}" y2="${y}"/><text x="${ML-5}" y="${(+y+4).toFixed(1)}" text-anchor="end">${esc(l)}</text>`}
 for(const [v,l] of xt){const x=X(v).toFixed(1);svg+=`<line class="axis" x1="${x}" x2="${x}" y1="${MT+ph}" y2="${MT+ph+4}"/><text x="${x}" y="${MT+ph+16}" text-anchor="${+x>W-MR-24?"end":+x<ML+24?"start":"middle"}">${esc(l)}</text>`}
 svg+=`<line class="axis" x1="${ML}" x2="${ML}" y1="${MT}" y2="${MT+ph}"/><line class="axis" x1="${ML}" x2="${ML+pw}" y1="${MT+ph}" y2="${MT+ph}"/>`;
 svg+=`<text x="${ML+pw}" y="${H-4}" text-anchor="end" class="none">${esc(o.xlabel||"UTC")}</text>`;
 svg+=`<text transform="translate(12 ${MT+ph/2}) rotate(-90)" text-anchor="middle" class="none">${esc(o.unit)}</text>`;
 for(const [t,text] of o.marks||[]){if(t<xlo||t>xhi)continue;const x=X(t).toFixed(1);svg+=`<line class="ev" x1="${x}" x2="${x}" y1="${MT}" y2="${MT+ph}"><title>${esc(text)}</title></line>`}
 o.series.forEach((s,i)=>{let d="",pen=false,dots="",count=0;
  for(const p of s.pts){const ok=p[1]!=null&&isFinite(p[1])&&!(o.ylog&&p[1]<=0)&&p[0]>=xlo&&p[0]<=xhi;
   if(!ok){pen=false;continue}const x=X(p[0]).toFixed(1),y=Y(p[1]).toFixed(1);d+=(pen?"L":"M")+x+" "+y;pen=true;count++;
   if(o.bars&&p[2]!=null){const a=Y(p[1]+p[2]),b=o.ylog&&p[1]-p[2]<=0?MT+ph:Y(p[1]-p[2]);dots+=`<line x1="${x}" x2="${x}" y1="${a.toFixed(1)}" y2="${b.toFixed(1)}" stroke="${COLORS[i]}"/>`}
   if(o.bars||s.pts.length<30)dots+=`<circle cx="${x}" cy="${y}" r="2.2" fill="${COLORS[i]}"/>`}
  svg+=`<path d="${d}" fill="none" stroke="${COLORS[i]}" stroke-width="1.5" stroke-linejoin="round"/>${dots}`});
 return`<figure class="chart" data-points="${n}" data-title="${esc(o.title)}"><svg viewBox="0 0 ${W} ${H}" role="img" aria-label="${esc(o.title)}">${svg}</svg></figure>`}
function col(rows,k){return rows.map(r=>[r[0],r[k]])}
function healthCharts(rows,offset,xr,marks,offsetName){return[
 chart({title:"1PPS TI",unit:"ns",series:[{name:"TI",pts:col(rows,1)}],xr,marks}),
 chart({title:"EFC",unit:"%",series:[{name:"EFC",pts:col(rows,2)}],xr,marks}),
 chart({title:"TFOM and FFOM",unit:"figure of merit",series:[{name:"TFOM",pts:col(rows,3)},{name:"FFOM",pts:col(rows,4)}],xr,marks}),
 chart({title:"Satellites tracked",unit:"satellites",series:[{name:"satellites",pts:col(rows,5)}],xr,marks}),
 chart({title:offsetName,unit:"\u00b5s",series:[{name:"offset",pts:offset}],xr,marks})].join("")}
function drawLive(){if(!liveDirty)return;liveDirty=false;
 const newest=Math.max(live.health.length?live.health[live.health.length-1][0]:0,live.offset.length?live.offset[live.offset.length-1][0]:0);
 const lo=newest-LIVE_S;live.health=live.health.filter(r=>r[0]>=lo);live.offset=live.offset.filter(r=>r[0]>=lo);
 const xr=newest?[Math.max(lo,Math.min(live.health.length?live.health[0][0]:newest,live.offset.length?live.offset[0][0]:newest)),newest]:null;
 $("live-charts").innerHTML=healthCharts(live.health,live.offset,xr,[],"Offset sent to chrony")}
function drawHistory(){const h=hist;if(!h)return;
 const info=h.problem?"The history cannot be read: "+h.problem:h.samples+" samples from "+h.files+" files"+(h.samples?", "+utcText(new Date(h.from*1000).toISOString().slice(0,19)+"Z")+" to "+utcText(new Date(h.to*1000).toISOString().slice(0,19)+"Z"):"")+(h.tau0_s?"; spacing "+h.tau0_s+" s":"");
 $("history-info").textContent=info;
 const marks=h.events.map(e=>[e.t,e.text]);const xr=h.samples?[h.from,h.to]:null;
 const rows=h.points.map(p=>p.slice(0,6)),off=h.points.map(p=>[p[0],p[6]]);
 const dev=chart({title:"Deviations of the 1PPS TI",unit:"ADEV, MDEV; TDEV in s",xlog:true,ylog:true,bars:true,xlabel:"tau (s)",
  series:[{name:"ADEV",pts:h.adev},{name:"MDEV",pts:h.mdev},{name:"TDEV (s)",pts:h.tdev_s}]});
 $("history-charts").innerHTML=healthCharts(rows,off,xr,marks,"chrony's offset")+dev;
 $("events").innerHTML=h.events.length?h.events.slice().reverse().map(e=>`<li class="${esc(e.kind)}">${esc(utcText(new Date(e.t*1000).toISOString().slice(0,19)+"Z"))}: ${esc(e.text)}</li>`).join(""):"<li>none in this span</li>"}
async function loadHistory(){try{const r=await fetch("history?span="+span);hist=await r.json();drawHistory()}catch(x){$("history-info").textContent="The history could not be fetched."}}
async function loadLive(){try{const r=await fetch("live");const l=await r.json();
 const h=l.health.concat(live.health),o=l.offset_us.concat(live.offset);
 const uniq=a=>{a.sort((p,q)=>p[0]-q[0]);return a.filter((p,i)=>!i||p[0]>a[i-1][0])};
 live.health=uniq(h);live.offset=uniq(o);liveDirty=true;drawLive()}catch(x){}}
for(const b of document.querySelectorAll(".spans button"))b.onclick=()=>{span=b.dataset.span;
 for(const c of document.querySelectorAll(".spans button"))c.setAttribute("aria-pressed",c===b?"true":"false");$("history-info").textContent="reading...";loadHistory()};
// ---- the status page ----------------------------------------------------------
// As F8 draws it: 25 rows of 80 columns, grey on blue, the receiver's time
// (row 11, columns 56 to 63, of the usual page) bright, row 23 the age.
function drawPage(){const pre=$("status-page");pre.hidden=false;
 if(!page||!page.rows){pre.textContent="(the keeper has no status page yet; asked)";$("page-age").textContent="";return}
 const rows=page.rows.slice(0,25);while(rows.length<25)rows.push("");
 if(page.age_s!=null)rows[22]="Status page read "+Math.round(page.age_s+(Date.now()-pageAt)/1000)+" s ago (quastro refclock keeps it)";
 pre.innerHTML=rows.map((r,i)=>i===10&&/Status/.test(rows[0])?esc(r.slice(0,55))+"<b>"+esc(r.slice(55,63))+"</b>"+esc(r.slice(63)):esc(r)).join("\n");tickPage()}
function tickPage(){if(!page||page.age_s==null)return;const age=page.age_s+(Date.now()-pageAt)/1000;
 const pre=$("status-page");if(!pre.hidden&&pre.childNodes.length){const t=pre.innerHTML.split("\n");if(t.length===25){t[22]="Status page read "+Math.round(age)+" s ago (quastro refclock keeps it)";pre.innerHTML=t.join("\n")}}
 $("page-age").textContent="read "+dur(age)+" ago"+(page.masked?"; the position is hidden (--show-position shows it)":"")}
// The answer to the click may come after the page it asked for (an event):
// it replaces no page with none.
$("show-page").onclick=async()=>{pageShown=true;try{const r=await fetch("page");const o=await r.json();if(o.rows||!page||!page.rows)onPage(o);drawPage()}catch(x){}};
connect();loadLive();loadHistory();
addEventListener("resize",()=>{const w=innerWidth<640?380:600;if(w!==W){W=w;liveDirty=true;drawLive();drawHistory()}});
setInterval(drawLive,1000);setInterval(drawKeeper,1000);setInterval(()=>{if(pageShown)tickPage()},1000);setInterval(loadHistory,60000);
</script>
</body>
</html>
)QWEB";

}  // namespace

// The view points into a string literal, which lasts as long as the program, so nobody has to free
// it or keep an owner alive. The web app copies it into a string for each answer to "/". The text
// is fixed when the program is built and has no values filled in: whatever changes reaches the
// browser through the stream and the JSON paths. The script names those paths relative to the
// page, without a leading slash.
std::string_view WebPage() { return kPage; }

}  // namespace quastro
