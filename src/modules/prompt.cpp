#include "modules/prompt.h"

#include <string>

#include "eval/assignment.h"
#include "eval/statements.h"
#include "eval/variables.h"
#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "modules/module_manager.h"
#include "platform/line_editor.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/fatal.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

namespace {

constexpr const char* kPromptPath = "<stdin>";
constexpr const char* kFirstPrompt = "> ";
constexpr const char* kContinuationPrompt = ">> ";

// Thrown by the recovery in place of ending the process: the statement being
// read or run is abandoned and the prompt reads the next one.
struct StatementAbandoned {};

// Thrown when the entry's text stops before its statement does: the prompt
// reads a further line and parses again.
struct EntryIncomplete {};

InterpreterThread* promptThread = nullptr;
// Set only while the entry's own text is parsed (not the modules it imports)
// and more lines may still come.
bool entryMayContinue = false;

void abandonStatement() {
    if (currentThread() != promptThread) return;  // other threads end the process as usual
    platform::terminateErrorLine();
    throw StatementAbandoned{};
}

void askForMoreInput() {
    if (currentThread() != promptThread || !entryMayContinue) return;
    throw EntryIncomplete{};
}

// The session's module.  Each statement gets a scope and a frame of its own
// whose parent is the previous statement's: names bound earlier are reached
// through the static links, as a nested function reaches its outer ones, so
// no frame ever has to grow or move.
struct Session {
    Module* module = nullptr;
    Scope* scope = nullptr;          // the latest statement's scope
    Frame* frame = nullptr;          // the latest statement's frame
    ImportRecord* imports = nullptr;
};

void addImport(Session& session, Module* module) {
    for (ImportRecord* r = session.imports; r != nullptr; r = r->next)
        if (r->module == module) return;
    session.imports = new ImportRecord{module, session.imports};
}

// ---- Reading ---------------------------------------------------------------------

// Appends lines to *text, the first after `prompt`, until no bracket or block
// comment is left open.  False when the input ends before the first line.
bool readLines(std::string* text, const char* prompt) {
    std::string line;
    for (;;) {
        if (!platform::readInputLine(prompt, &line)) return false;
        platform::rememberInputLine(line);
        *text += line;
        *text += '\n';
        InputShape shape = shapeOf(*text);
        if (shape.openBrackets <= 0 && !shape.inBlockComment) return true;
        prompt = kContinuationPrompt;
    }
}

// ---- Resolving ---------------------------------------------------------------------

// Binds the statement's names in a new scope below the session's; its
// imports join the session's once the whole statement has resolved.
Scope* resolveStatementText(ModuleManager& m, Session& session, ModuleBody* body) {
    ImportRecord* added = nullptr;
    for (IdentifierList* import = body->imports; import != nullptr; import = import->next) {
        Module* module = findOrLoadModule(m, import->name);
        if (module == nullptr) {
            std::string message = formatText("Module %s not found", import->name->text);
            resolveError(m.resolve, message.c_str(),
                         body->statements != nullptr ? body->statements->line : body->line);
        }
        added = new ImportRecord{module, added};
    }
    ImportRecord* visible = session.imports;
    for (ImportRecord* r = added; r != nullptr; r = r->next)
        visible = new ImportRecord{r->module, visible};
    m.resolve.importedModules = visible;
    auto* scope = new Scope{session.scope, 0, nullptr};
    m.resolve.currentScope = scope;
    for (Statement* s = body->statements; s != nullptr; s = s->next) resolveStatement(m.resolve, s);
    for (ImportRecord* r = added; r != nullptr; r = r->next) addImport(session, r->module);
    return scope;
}

// ---- Running -------------------------------------------------------------------------

// The statement's frame, its static link the previous statement's frame,
// made the thread's root frame.
Frame* makeStatementFrame(Session& session, ModuleBody* body, Scope* scope, InterpreterThread* t) {
    enterBusy(t);
    Frame* frame =
        makeTopLevelFrame(session.module, body->statements, scope->slotCount, session.frame, t);
    t->rootFrame = frame;
    t->primitiveFrame = frame;
    session.frame = frame;
    session.scope = scope;
    session.module->frame = frame;
    leaveBusy(t);
    return frame;
}

bool isUpdate(const Expression* e) {
    return dynamic_cast<const AssignExpression*>(e) != nullptr ||
           dynamic_cast<const CompoundAssignExpression*>(e) != nullptr ||
           dynamic_cast<const StepExpression*>(e) != nullptr;
}

// What the prompt shows for the value of an expression statement: strings in
// double quotes, everything else as its display text; null shows nothing.
void showValue(const Value& v) {
    if (isNull(v)) return;
    std::string text;
    if (isString(v)) {
        text = '"';
        appendPrintText(text, v);
        text += '"';
    } else {
        appendValueText(text, v);
    }
    platform::showInfo(text.data(), text.size());
}

// Runs the top-level statements; the value of each expression statement
// that is not an assignment or a step is shown.
CompletionCode runStatements(const Statement* first, Frame* frame) {
    InterpreterThread* t = frame->thread;
    for (const Statement* s = first; s != nullptr; s = s->next) {
        auto* e = dynamic_cast<const ExpressionStatement*>(s);
        if (e != nullptr && !isUpdate(e->expression)) {
            e->expression->evaluate(frame);
            showValue(stackTop(t));  // still on the stack, so still reachable
            pop(t);
            continue;
        }
        CompletionCode code = s->execute(frame);
        if (code == kReturn) pop(t);  // a returned value has nowhere to go
        if (code == kReturn || code == kException) return code;
        // break and continue outside any loop are skipped, as in a module
    }
    return kNormal;
}

// Parses and resolves the entry under the manager's lock, as a module load
// does; the result is the entry's tree, resolved in `*scope`.
ModuleBody* compile(ModuleManager& m, Session& session, const std::string& text, bool mayContinue,
                    Scope** scope) {
    ManagerLock guard(m);
    std::FILE* stream = platform::openTextStream(text.data(), text.size());
    if (stream == nullptr) pelkNotEnoughMemory();
    Module* outer = m.resolve.currentModule;
    m.resolve.currentModule = session.module;  // the path resolve errors name
    entryMayContinue = mayContinue;
    try {
        parseModule(m, stream, kPromptPath);
    } catch (...) {
        entryMayContinue = false;
        std::fclose(stream);
        throw;
    }
    entryMayContinue = false;
    std::fclose(stream);
    ModuleBody* body = m.parseResult;
    *scope = resolveStatementText(m, session, body);
    session.module->scope = *scope;
    session.module->body = body;
    m.resolve.currentModule = outer;
    return body;
}

void compileAndRun(ModuleManager& m, Session& session, const std::string& text,
                   bool mayContinue, InterpreterThread* t) {
    Scope* scope = nullptr;
    ModuleBody* body = compile(m, session, text, mayContinue, &scope);
    Frame* frame = makeStatementFrame(session, body, scope, t);
    CompletionCode code = kNormal;
    enterBusy(t);  // script code runs busy, yielding at safe points
    bool raised = raisedWithin(t, [&] { code = runStatements(body->statements, frame); });
    if (raised || code == kException) reportUncaught(t, frame);
    t->primitiveFrame = nullptr;
    frame->link = nullptr;
    leaveBusy(t);
}

// ---- One statement ---------------------------------------------------------------

// What a statement may leave behind when it is abandoned half-way.
struct SavedContext {
    Scope* currentScope;
    int32_t functionDepth;
    ImportRecord* importedModules;
    Module* currentModule;
    ModuleBody* parseResult;
    int32_t statementLine;
    int32_t stackDepth;
    Frame* caughtTrace;
};

SavedContext saveContext(const ModuleManager& m, const InterpreterThread* t) {
    return SavedContext{m.resolve.currentScope, m.resolve.functionDepth, m.resolve.importedModules, m.resolve.currentModule,
                        m.parseResult, m.resolve.statementLine, stackDepth(t), t->caughtTrace};
}

void restoreContext(ModuleManager& m, InterpreterThread* t, const SavedContext& saved,
                    Session& session) {
    ManagerLock guard(m);
    m.resolve.currentScope = saved.currentScope;
    m.resolve.functionDepth = saved.functionDepth;
    m.resolve.importedModules = saved.importedModules;
    m.resolve.currentModule = saved.currentModule;
    m.parseResult = saved.parseResult;
    m.resolve.statementLine = saved.statementLine;
    enterBusy(t);
    setStackDepth(t, saved.stackDepth);
    t->caughtTrace = saved.caughtTrace;
    t->primitiveFrame = nullptr;
    t->rootFrame = session.frame;
    if (session.frame != nullptr) session.frame->link = nullptr;
    leaveBusy(t);
}

// Runs one entry; false when its text stopped before its statement did and
// `mayContinue` allowed asking for more.
bool runText(ModuleManager& m, Session& session, const std::string& text, bool mayContinue) {
    InterpreterThread* t = currentThread();
    SavedContext saved = saveContext(m, t);
    HandlerScope handler(t);
    bool complete = true;
    try {
        compileAndRun(m, session, text, mayContinue, t);
        handler.leave();
        return true;
    } catch (const EntryIncomplete&) {
        handler.unwound();
        complete = false;
    } catch (const StatementAbandoned&) {
        handler.unwound();
    } catch (const ScriptRaise&) {  // no memory while reading or resolving
        handler.unwound();
        reportUncaught(t, nullptr);
    } catch (const std::bad_alloc&) {
        handler.unwound();
        setOutOfMemoryException(t);
        reportUncaught(t, nullptr);
    }
    restoreContext(m, t, saved, session);
    forgetAbandonedModules(m);
    return complete;
}

}  // namespace

InputShape shapeOf(const std::string& text) {
    InputShape shape;
    const char* p = text.c_str();
    while (*p != '\0') {
        char c = *p;
        if (shape.inBlockComment) {
            if (c == '*' && p[1] == '/') {
                shape.inBlockComment = false;
                p += 2;
            } else {
                p++;
            }
        } else if (c == '/' && p[1] == '/') {
            while (*p != '\0' && *p != '\n') p++;
        } else if (c == '/' && p[1] == '*') {
            shape.inBlockComment = true;
            p += 2;  // "/*/" does not close itself
        } else if (c == '"' || c == '\'') {
            // Either quote ends a literal; a literal never goes past its line.
            shape.hasTokens = true;
            for (p++; *p != '\0' && *p != '\n' && *p != '"' && *p != '\''; p++)
                if (*p == '\\' && p[1] != '\0' && p[1] != '\n') p++;
            if (*p == '"' || *p == '\'') p++;
        } else {
            if (c == '(' || c == '[' || c == '{') shape.openBrackets++;
            if (c == ')' || c == ']' || c == '}') shape.openBrackets--;
            if (c != ' ' && c != '\t' && c != '\f' && c != '\n') shape.hasTokens = true;
            p++;
        }
    }
    return shape;
}

void runPrompt(const std::vector<Module*>& imports) {
    ModuleManager& m = moduleManager();
    Session session;
    {
        ManagerLock guard(m);
        auto* path = new char[std::char_traits<char>::length(kPromptPath) + 1];
        std::char_traits<char>::copy(path, kPromptPath,
                                     std::char_traits<char>::length(kPromptPath) + 1);
        session.module = enterModule(m, nameTable().makeUnlisted(kPromptPath), path);
        // Never taken for an abandoned load.
        session.module->body = new ModuleBody(0, nullptr, nullptr);
    }
    for (Module* module : imports) addImport(session, module);

    promptThread = currentThread();
    setFatalErrorRecovery(abandonStatement);
    setIncompleteInputHandler(askForMoreInput);
    std::string text;
    while (readLines(&text, kFirstPrompt)) {
        if (!shapeOf(text).hasTokens) {
            text.clear();
            continue;
        }
        // A statement left unfinished at the end of its line (say, a missing
        // ';') takes further lines, until a blank one or the end of the input
        // has it reported as it stands.
        bool mayContinue = true;
        while (!runText(m, session, text, mayContinue)) {
            std::size_t before = text.size();
            if (!readLines(&text, kContinuationPrompt))
                mayContinue = false;
            else
                mayContinue = shapeOf(text.substr(before)).hasTokens;
        }
        text.clear();
    }
    setIncompleteInputHandler(nullptr);
    setFatalErrorRecovery(nullptr);
    if (platform::standardInputIsTerminal()) platform::showInfo("", 0);  // end the prompt's line
}

}  // namespace pelk
