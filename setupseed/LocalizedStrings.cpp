#include "setupseed/LocalizedStrings.h"

#include <array>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/plist/UserDefaults.h"
#include "setupseed/AsciiLowercase.h"

// The two pages, spelled out so that the table below is plain literals.
#define DL "https://www.corvane.example/qira/download"
#define REQ "https://www.corvane.example/qira/requirements"

namespace setupseed {

namespace {

struct LanguageRecord {
    const char* code;
    int localeId;  // the Windows locale identifier; kept with the record, not used
    std::array<const char*, kMessageCount> messages;
};

#define ENGLISH_MESSAGES                                                                          \
    {                                                                                             \
        "This application requires a version of Corvane QIRA which cannot be found.\n"            \
        "Please download the latest version of the runtime from\n" DL                             \
        ",\nor contact the application author for an updated version.",                           \
            "Something went wrong trying to install this application.\n"                          \
            "Please install the latest version of Corvane QIRA from\n" DL " and then try again.", \
            "OK", "Cancel", "Please wait.",                                                       \
            "Unable to download Corvane QIRA. Make sure that you\u2019re connected to the "       \
            "network and try again.",                                                             \
            "Unable to validate the downloaded version of Corvane QIRA.\n"                        \
            "Please install the latest version of Corvane QIRA from\n" DL                         \
            ",\nthen retry installing this application.",                                         \
            "Verifying download...",                                                              \
            "This application requires an update to Corvane QIRA that is not available for "      \
            "your system. Please view the <a href='" REQ                                          \
            "'>system requirements</a> for Corvane QIRA and update your system accordingly.",     \
            "Installing ",                                                                        \
            "This application requires an update to Corvane QIRA but downloading that update on " \
            "your system is not allowed by your administrator. Please contact your "              \
            "administrator."                                                                      \
    }

// clang-format off
const std::array<LanguageRecord, kLanguageRecordCount> kRecords = {{
    {"de", 0x0407, {
        "Diese Anwendung benötigt eine Version von Corvane QIRA, die nicht gefunden werden kann.\n"
        "Bitte laden Sie die neueste Version der Laufzeitumgebung herunter von\n" DL
        ",\noder wenden Sie sich an den Autor der Anwendung, um eine aktualisierte Version zu erhalten.",
        "Bei der Installation dieser Anwendung ist ein Fehler aufgetreten.\n"
        "Bitte installieren Sie die neueste Version von Corvane QIRA von\n" DL
        " und versuchen Sie es dann erneut.",
        "OK", "Abbrechen", "Bitte warten.",
        "Corvane QIRA kann nicht heruntergeladen werden. Stellen Sie sicher, dass Sie mit dem "
        "Netzwerk verbunden sind, und versuchen Sie es erneut.",
        "Die heruntergeladene Version von Corvane QIRA kann nicht überprüft werden.\n"
        "Bitte installieren Sie die neueste Version von Corvane QIRA von\n" DL
        ",\nund wiederholen Sie dann die Installation dieser Anwendung.",
        "Download wird überprüft...",
        "Diese Anwendung benötigt ein Update von Corvane QIRA, das für Ihr System nicht verfügbar "
        "ist. Bitte lesen Sie die <a href='" REQ "'>Systemanforderungen</a> für Corvane QIRA und "
        "aktualisieren Sie Ihr System entsprechend.",
        "Installation von ",
        "Diese Anwendung benötigt ein Update von Corvane QIRA, aber das Herunterladen dieses "
        "Updates ist auf Ihrem System von Ihrem Administrator nicht erlaubt. Bitte wenden Sie sich "
        "an Ihren Administrator."}},
    {"en", 0x0409, ENGLISH_MESSAGES},
    {"es", 0x0C0A, {
        "Esta aplicación requiere una versión de Corvane QIRA que no se encuentra.\n"
        "Descargue la última versión del entorno de ejecución desde\n" DL
        ",\no póngase en contacto con el autor de la aplicación para obtener una versión actualizada.",
        "Se ha producido un error al intentar instalar esta aplicación.\n"
        "Instale la última versión de Corvane QIRA desde\n" DL " y vuelva a intentarlo.",
        "Aceptar", "Cancelar", "Espere, por favor.",
        "No se puede descargar Corvane QIRA. Asegúrese de que está conectado a la red y vuelva a "
        "intentarlo.",
        "No se puede validar la versión descargada de Corvane QIRA.\n"
        "Instale la última versión de Corvane QIRA desde\n" DL
        ",\ny vuelva a intentar instalar esta aplicación.",
        "Verificando la descarga...",
        "Esta aplicación requiere una actualización de Corvane QIRA que no está disponible para su "
        "sistema. Consulte los <a href='" REQ "'>requisitos del sistema</a> de Corvane QIRA y "
        "actualice su sistema en consecuencia.",
        "Instalando ",
        "Esta aplicación requiere una actualización de Corvane QIRA, pero su administrador no "
        "permite descargar esa actualización en su sistema. Póngase en contacto con su "
        "administrador."}},
    {"fr", 0x040C, {
        "Cette application nécessite une version de Corvane QIRA introuvable.\n"
        "Veuillez télécharger la dernière version du runtime à l\u2019adresse\n" DL
        ",\nou contactez l\u2019auteur de l\u2019application pour obtenir une version à jour.",
        "Un problème est survenu lors de l\u2019installation de cette application.\n"
        "Veuillez installer la dernière version de Corvane QIRA à partir de\n" DL
        " puis réessayer.",
        "OK", "Annuler", "Veuillez patienter.",
        "Impossible de télécharger Corvane QIRA. Vérifiez que vous êtes connecté au réseau et "
        "réessayez.",
        "Impossible de valider la version téléchargée de Corvane QIRA.\n"
        "Veuillez installer la dernière version de Corvane QIRA à partir de\n" DL
        ",\npuis réessayer d\u2019installer cette application.",
        "Vérification du téléchargement...",
        "Cette application nécessite une mise à jour de Corvane QIRA qui n\u2019est pas disponible "
        "pour votre système. Veuillez consulter la <a href='" REQ "'>configuration requise</a> de "
        "Corvane QIRA et mettre à jour votre système en conséquence.",
        "Installation de ",
        "Cette application nécessite une mise à jour de Corvane QIRA, mais votre administrateur "
        "n\u2019autorise pas le téléchargement de cette mise à jour sur votre système. Veuillez "
        "contacter votre administrateur."}},
    {"it", 0x0410, {
        "Questa applicazione richiede una versione di Corvane QIRA che non è stata trovata.\n"
        "Scaricare la versione più recente del runtime da\n" DL
        ",\noppure contattare l\u2019autore dell\u2019applicazione per una versione aggiornata.",
        "Si è verificato un problema durante l\u2019installazione di questa applicazione.\n"
        "Installare la versione più recente di Corvane QIRA da\n" DL " e riprovare.",
        "OK", "Annulla", "Attendere.",
        "Impossibile scaricare Corvane QIRA. Verificare di essere connessi alla rete e riprovare.",
        "Impossibile convalidare la versione scaricata di Corvane QIRA.\n"
        "Installare la versione più recente di Corvane QIRA da\n" DL
        ",\nquindi ripetere l\u2019installazione di questa applicazione.",
        "Verifica del download in corso...",
        "Questa applicazione richiede un aggiornamento di Corvane QIRA non disponibile per il "
        "sistema in uso. Consultare i <a href='" REQ "'>requisiti di sistema</a> di Corvane QIRA "
        "e aggiornare il sistema di conseguenza.",
        "Installazione di ",
        "Questa applicazione richiede un aggiornamento di Corvane QIRA, ma l\u2019amministratore "
        "non consente di scaricarlo su questo sistema. Contattare l\u2019amministratore."}},
    {"ja", 0x0411, {
        "このアプリケーションには、見つからないバージョンの Corvane QIRA が必要です。\n"
        "ランタイムの最新バージョンを次の場所からダウンロードするか、\n" DL
        "\nアプリケーションの作成者に更新版についてお問い合わせください。",
        "このアプリケーションのインストール中に問題が発生しました。\n"
        "Corvane QIRA の最新バージョンを次の場所からインストールしてから、もう一度お試しください。\n" DL,
        "OK", "キャンセル", "お待ちください。",
        "Corvane QIRA をダウンロードできません。ネットワークに接続されていることを確認して、もう一度お試しください。",
        "ダウンロードした Corvane QIRA のバージョンを検証できません。\n"
        "Corvane QIRA の最新バージョンを次の場所からインストールしてから、\n" DL
        "\nこのアプリケーションのインストールをやり直してください。",
        "ダウンロードを検証しています...",
        "このアプリケーションには、お使いのシステムでは利用できない Corvane QIRA のアップデートが必要です。"
        "Corvane QIRA の<a href='" REQ "'>システム要件</a>を確認し、システムを適宜アップデートしてください。",
        "インストール中: ",
        "このアプリケーションには Corvane QIRA のアップデートが必要ですが、このシステムでのアップデートの"
        "ダウンロードは管理者によって許可されていません。管理者にお問い合わせください。"}},
    {"ko", 0x0412, {
        "이 응용 프로그램에는 찾을 수 없는 버전의 Corvane QIRA가 필요합니다.\n"
        "다음 위치에서 최신 버전의 런타임을 다운로드하거나\n" DL
        ",\n응용 프로그램 작성자에게 업데이트된 버전을 문의하십시오.",
        "이 응용 프로그램을 설치하는 동안 문제가 발생했습니다.\n"
        "다음 위치에서 최신 버전의 Corvane QIRA를 설치한 후\n" DL " 다시 시도하십시오.",
        "확인", "취소", "잠시 기다려 주십시오.",
        "Corvane QIRA를 다운로드할 수 없습니다. 네트워크에 연결되어 있는지 확인한 후 다시 시도하십시오.",
        "다운로드한 버전의 Corvane QIRA를 검증할 수 없습니다.\n"
        "다음 위치에서 최신 버전의 Corvane QIRA를 설치한 후\n" DL
        ",\n이 응용 프로그램을 다시 설치하십시오.",
        "다운로드 확인 중...",
        "이 응용 프로그램에는 사용자의 시스템에서 사용할 수 없는 Corvane QIRA 업데이트가 필요합니다. "
        "Corvane QIRA의 <a href='" REQ "'>시스템 요구 사항</a>을 확인하고 시스템을 업데이트하십시오.",
        "설치 중: ",
        "이 응용 프로그램에는 Corvane QIRA 업데이트가 필요하지만 관리자가 이 시스템에서 업데이트 "
        "다운로드를 허용하지 않습니다. 관리자에게 문의하십시오."}},
    {"pt", 0x0416, {
        "Este aplicativo requer uma versão do Corvane QIRA que não foi encontrada.\n"
        "Baixe a versão mais recente do runtime em\n" DL
        ",\nou entre em contato com o autor do aplicativo para obter uma versão atualizada.",
        "Ocorreu um problema ao tentar instalar este aplicativo.\n"
        "Instale a versão mais recente do Corvane QIRA a partir de\n" DL " e tente novamente.",
        "OK", "Cancelar", "Aguarde.",
        "Não é possível baixar o Corvane QIRA. Verifique se você está conectado à rede e tente "
        "novamente.",
        "Não é possível validar a versão baixada do Corvane QIRA.\n"
        "Instale a versão mais recente do Corvane QIRA a partir de\n" DL
        ",\ne tente instalar este aplicativo novamente.",
        "Verificando o download...",
        "Este aplicativo requer uma atualização do Corvane QIRA que não está disponível para o seu "
        "sistema. Consulte os <a href='" REQ "'>requisitos do sistema</a> do Corvane QIRA e "
        "atualize o seu sistema de acordo.",
        "Instalando ",
        "Este aplicativo requer uma atualização do Corvane QIRA, mas o download dessa atualização "
        "no seu sistema não é permitido pelo administrador. Entre em contato com o administrador."}},
    {"ru", 0x0419, {
        "Для этого приложения требуется версия Corvane QIRA, которая не найдена.\n"
        "Загрузите последнюю версию среды выполнения с сайта\n" DL
        ",\nили обратитесь к автору приложения за обновлённой версией.",
        "При установке этого приложения произошла ошибка.\n"
        "Установите последнюю версию Corvane QIRA с сайта\n" DL " и повторите попытку.",
        "ОК", "Отменить", "Подождите.",
        "Не удаётся загрузить Corvane QIRA. Убедитесь, что есть подключение к сети, и повторите "
        "попытку.",
        "Не удаётся проверить загруженную версию Corvane QIRA.\n"
        "Установите последнюю версию Corvane QIRA с сайта\n" DL
        ",\nа затем повторите установку этого приложения.",
        "Проверка загрузки...",
        "Для этого приложения требуется обновление Corvane QIRA, недоступное для вашей системы. "
        "Ознакомьтесь с <a href='" REQ "'>системными требованиями</a> Corvane QIRA и обновите "
        "систему соответствующим образом.",
        "Установка ",
        "Для этого приложения требуется обновление Corvane QIRA, но администратор запретил "
        "загрузку этого обновления в вашей системе. Обратитесь к администратору."}},
    {"zh-Hans", 0x0804, {
        "此应用程序需要的 Corvane QIRA 版本无法找到。\n请从以下地址下载最新版本的运行时：\n" DL
        "，\n或联系应用程序作者获取更新版本。",
        "安装此应用程序时出现问题。\n请从以下地址安装最新版本的 Corvane QIRA：\n" DL "，然后重试。",
        "好", "取消", "请稍候。",
        "无法下载 Corvane QIRA。请确保已连接到网络，然后重试。",
        "无法验证已下载的 Corvane QIRA 版本。\n请从以下地址安装最新版本的 Corvane QIRA：\n" DL
        "，\n然后重新安装此应用程序。",
        "正在验证下载...",
        "此应用程序需要的 Corvane QIRA 更新不适用于您的系统。请查看 Corvane QIRA 的<a href='" REQ
        "'>系统要求</a>，并相应地更新您的系统。",
        "正在安装 ",
        "此应用程序需要更新 Corvane QIRA，但您的管理员不允许在您的系统上下载该更新。请联系您的管理员。"}},
    {"zh-Hant", 0x0404, {
        "此應用程式需要的 Corvane QIRA 版本找不到。\n請從以下位址下載最新版本的執行環境：\n" DL
        "，\n或聯絡應用程式作者取得更新版本。",
        "安裝此應用程式時發生問題。\n請從以下位址安裝最新版本的 Corvane QIRA：\n" DL "，然後再試一次。",
        "好", "取消", "請稍候。",
        "無法下載 Corvane QIRA。請確定已連接網路，然後再試一次。",
        "無法驗證已下載的 Corvane QIRA 版本。\n請從以下位址安裝最新版本的 Corvane QIRA：\n" DL
        "，\n然後重新安裝此應用程式。",
        "正在驗證下載項目...",
        "此應用程式需要的 Corvane QIRA 更新不適用於您的系統。請參閱 Corvane QIRA 的<a href='" REQ
        "'>系統需求</a>，並據此更新您的系統。",
        "正在安裝 ",
        "此應用程式需要更新 Corvane QIRA，但您的管理員不允許在您的系統上下載該更新。請聯絡您的管理員。"}},
    {"cs", 0x0405, {
        "Tato aplikace vyžaduje verzi Corvane QIRA, kterou nelze najít.\n"
        "Stáhněte si nejnovější verzi běhového prostředí z adresy\n" DL
        ",\nnebo požádejte autora aplikace o aktualizovanou verzi.",
        "Při instalaci této aplikace došlo k chybě.\n"
        "Nainstalujte nejnovější verzi Corvane QIRA z adresy\n" DL " a zkuste to znovu.",
        "OK", "Zrušit", "Čekejte prosím.",
        "Corvane QIRA nelze stáhnout. Ujistěte se, že jste připojeni k síti, a zkuste to znovu.",
        "Staženou verzi Corvane QIRA nelze ověřit.\n"
        "Nainstalujte nejnovější verzi Corvane QIRA z adresy\n" DL
        ",\na poté znovu zkuste nainstalovat tuto aplikaci.",
        "Ověřování stažených dat...",
        "Tato aplikace vyžaduje aktualizaci Corvane QIRA, která pro váš systém není k dispozici. "
        "Prohlédněte si <a href='" REQ "'>systémové požadavky</a> Corvane QIRA a podle nich "
        "aktualizujte svůj systém.",
        "Instalace ",
        "Tato aplikace vyžaduje aktualizaci Corvane QIRA, ale správce nepovolil stažení této "
        "aktualizace ve vašem systému. Obraťte se na správce."}},
    {"nl", 0x0413, {
        "Voor deze toepassing is een versie van Corvane QIRA vereist die niet kan worden gevonden.\n"
        "Download de nieuwste versie van de runtime van\n" DL
        ",\nof neem contact op met de auteur van de toepassing voor een bijgewerkte versie.",
        "Er is iets misgegaan bij het installeren van deze toepassing.\n"
        "Installeer de nieuwste versie van Corvane QIRA van\n" DL " en probeer het opnieuw.",
        "OK", "Annuleren", "Even geduld.",
        "Kan Corvane QIRA niet downloaden. Controleer of u verbinding hebt met het netwerk en "
        "probeer het opnieuw.",
        "Kan de gedownloade versie van Corvane QIRA niet valideren.\n"
        "Installeer de nieuwste versie van Corvane QIRA van\n" DL
        ",\nen probeer deze toepassing daarna opnieuw te installeren.",
        "Download controleren...",
        "Voor deze toepassing is een update van Corvane QIRA vereist die niet beschikbaar is voor "
        "uw systeem. Bekijk de <a href='" REQ "'>systeemvereisten</a> voor Corvane QIRA en werk uw "
        "systeem dienovereenkomstig bij.",
        "Installeren van ",
        "Voor deze toepassing is een update van Corvane QIRA vereist, maar uw beheerder staat het "
        "downloaden van die update op uw systeem niet toe. Neem contact op met uw beheerder."}},
    {"pl", 0x0415, {
        "Ta aplikacja wymaga wersji Corvane QIRA, której nie można znaleźć.\n"
        "Pobierz najnowszą wersję środowiska uruchomieniowego ze strony\n" DL
        ",\nlub skontaktuj się z autorem aplikacji w sprawie zaktualizowanej wersji.",
        "Podczas instalowania tej aplikacji wystąpił problem.\n"
        "Zainstaluj najnowszą wersję Corvane QIRA ze strony\n" DL " i spróbuj ponownie.",
        "OK", "Anuluj", "Proszę czekać.",
        "Nie można pobrać Corvane QIRA. Upewnij się, że masz połączenie z siecią, i spróbuj "
        "ponownie.",
        "Nie można zweryfikować pobranej wersji Corvane QIRA.\n"
        "Zainstaluj najnowszą wersję Corvane QIRA ze strony\n" DL
        ",\na następnie ponów instalację tej aplikacji.",
        "Weryfikowanie pobranych danych...",
        "Ta aplikacja wymaga aktualizacji Corvane QIRA, która nie jest dostępna dla Twojego "
        "systemu. Zapoznaj się z <a href='" REQ "'>wymaganiami systemowymi</a> Corvane QIRA i "
        "odpowiednio zaktualizuj system.",
        "Instalowanie ",
        "Ta aplikacja wymaga aktualizacji Corvane QIRA, ale administrator nie zezwala na pobranie "
        "tej aktualizacji w Twoim systemie. Skontaktuj się z administratorem."}},
    {"sv", 0x041D, {
        "Det här programmet kräver en version av Corvane QIRA som inte kan hittas.\n"
        "Hämta den senaste versionen av körmiljön från\n" DL
        ",\neller kontakta programmets upphovsman för en uppdaterad version.",
        "Något gick fel när programmet skulle installeras.\n"
        "Installera den senaste versionen av Corvane QIRA från\n" DL " och försök sedan igen.",
        "OK", "Avbryt", "Vänta.",
        "Det går inte att hämta Corvane QIRA. Kontrollera att du är ansluten till nätverket och "
        "försök igen.",
        "Det går inte att validera den hämtade versionen av Corvane QIRA.\n"
        "Installera den senaste versionen av Corvane QIRA från\n" DL
        ",\noch försök sedan installera programmet igen.",
        "Verifierar hämtningen...",
        "Det här programmet kräver en uppdatering av Corvane QIRA som inte finns för ditt system. "
        "Läs <a href='" REQ "'>systemkraven</a> för Corvane QIRA och uppdatera ditt system "
        "därefter.",
        "Installerar ",
        "Det här programmet kräver en uppdatering av Corvane QIRA, men administratören tillåter "
        "inte att uppdateringen hämtas till ditt system. Kontakta administratören."}},
    {"tr", 0x041F, {
        "Bu uygulama, bulunamayan bir Corvane QIRA sürümü gerektiriyor.\n"
        "Lütfen çalışma ortamının en son sürümünü şu adresten indirin:\n" DL
        ",\nya da güncel bir sürüm için uygulamanın yazarına başvurun.",
        "Bu uygulama yüklenirken bir sorun oluştu.\n"
        "Lütfen Corvane QIRA\u2019nın en son sürümünü şu adresten yükleyin:\n" DL
        " ve yeniden deneyin.",
        "Tamam", "Vazgeç", "Lütfen bekleyin.",
        "Corvane QIRA indirilemiyor. Ağa bağlı olduğunuzdan emin olun ve yeniden deneyin.",
        "Corvane QIRA\u2019nın indirilen sürümü doğrulanamıyor.\n"
        "Lütfen Corvane QIRA\u2019nın en son sürümünü şu adresten yükleyin:\n" DL
        ",\nardından bu uygulamayı yeniden yüklemeyi deneyin.",
        "İndirme doğrulanıyor...",
        "Bu uygulama, sisteminiz için kullanılamayan bir Corvane QIRA güncellemesi gerektiriyor. "
        "Lütfen Corvane QIRA <a href='" REQ "'>sistem gereksinimlerini</a> inceleyin ve "
        "sisteminizi buna göre güncelleyin.",
        "Yükleniyor: ",
        "Bu uygulama bir Corvane QIRA güncellemesi gerektiriyor, ancak yöneticiniz bu "
        "güncellemenin sisteminize indirilmesine izin vermiyor. Lütfen yöneticinize başvurun."}},
    {"", 0, ENGLISH_MESSAGES},
}};
// clang-format on
#undef ENGLISH_MESSAGES
#undef REQ
#undef DL

std::mutex domainMutex;
std::string defaultsDomain = "setupseed";
// -1: not chosen yet.
std::atomic<int> chosenIndex{-1};

}  // namespace

int FindMessageIndex(std::string_view code, bool& found) {
    for (int i = 0; i < kFallbackRecord; ++i) {
        if (code == kRecords[static_cast<size_t>(i)].code) {
            found = true;
            return i;
        }
    }
    found = false;
    return kFallbackRecord;
}

std::string canonicalLocaleIdentifier(std::string_view identifier) {
    // Drop an encoding or modifier ("de_DE.UTF-8", "sr@latin").
    auto end = identifier.find_first_of(".@");
    if (end != std::string_view::npos)
        identifier = identifier.substr(0, end);
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= identifier.size()) {
        size_t sep = identifier.find_first_of("-_", start);
        std::string_view part = identifier.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        std::string piece = asciiLowercase(part);
        if (!first && piece.size() == 4) {
            piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
        } else if (!first && piece.size() == 2) {
            for (auto& c : piece)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (!first)
            out += '-';
        out += piece;
        first = false;
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return out;
}

int chooseMessageIndex(const platform::PlistValue& languages) {
    const auto* list = languages.array();
    if (!list)
        return kFallbackRecord;
    for (const auto& entry : *list) {
        if (!entry.isString())
            continue;
        std::string canonical = canonicalLocaleIdentifier(entry.asString());
        bool found = false;
        int index = FindMessageIndex(canonical, found);
        if (found)
            return index;
        auto dash = canonical.rfind('-');
        if (dash != std::string::npos) {
            index = FindMessageIndex(std::string_view(canonical).substr(0, dash), found);
            if (found)
                return index;
        }
    }
    return kFallbackRecord;
}

platform::PlistValue preferredLanguages() {
    std::string domain;
    {
        std::lock_guard<std::mutex> lock(domainMutex);
        domain = defaultsDomain;
    }
    for (const auto& name : {domain, std::string(".GlobalPreferences")}) {
        platform::PlistValue value = platform::UserDefaults(name).object("AppleLanguages");
        if (value.array())
            return value;
    }
    return {};
}

int GetFatalErrorMessageIndex() {
    return chooseMessageIndex(preferredLanguages());
}

std::optional<std::string> LocalizedStrings::getEmbeddedMessage(int id) {
    if (id < 0 || id >= kMessageCount)
        return std::nullopt;
    int index = chosenIndex.load();
    if (index < 0) {
        index = GetFatalErrorMessageIndex();
        chosenIndex.store(index);
    }
    return messageInRecord(index, id);
}

std::optional<std::string> LocalizedStrings::messageInRecord(int index, int id) {
    if (id < 0 || id >= kMessageCount || index < 0 || index >= kLanguageRecordCount) {
        return std::nullopt;
    }
    return std::string(kRecords[static_cast<size_t>(index)].messages[static_cast<size_t>(id)]);
}

std::string_view LocalizedStrings::languageCode(int index) {
    if (index < 0 || index >= kLanguageRecordCount)
        return {};
    return kRecords[static_cast<size_t>(index)].code;
}

void LocalizedStrings::setDefaultsDomain(const std::string& domain) {
    std::lock_guard<std::mutex> lock(domainMutex);
    defaultsDomain = domain;
}

void LocalizedStrings::resetChosenLanguage() {
    chosenIndex.store(-1);
}

}  // namespace setupseed
